#pragma once

#include <QString>

class QWidget;
class AppScope;

// The check a screen runs before it starts a guarded action: reads the current
// profile, and when the operator lacks `code` replaces the toast shown with the
// refusal and answers false.
bool checkPermission(QWidget* context, AppScope& scope, const QString& code);
