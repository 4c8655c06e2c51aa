#pragma once

#include "core/update/installer_channel.h"

class AppScope;
class UpdateService;

// The run's one update service, made on first use with the scope's update options; without
// an opener of their own it opens packages with the desktop's default application.
UpdateService& updateServiceProvider(AppScope& scope);

// Opens the file with the application the desktop associates with it.
std::optional<QString> openWithDesktop(const QString& path);
