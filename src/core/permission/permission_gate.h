#pragma once

#include <QString>

#include <optional>

struct AdminSession;

// Whether the signed-in operator may start what `code` guards. Before a profile is
// loaded nothing is refused: the service checks again on every call.
bool adminCan(const std::optional<AdminSession>& profile, const QString& code);

// The refusal shown when a check fails.
QString permissionLockReason(const QString& code);
