#pragma once

#include <QString>

// The refusal shown when an operator's permissions do not cover `code` (the check itself,
// `adminCan`, sits beside the operator's profile in data/models/admin_session.h).
QString permissionLockReason(const QString& code);
