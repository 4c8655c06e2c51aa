/*
 * Builds the refusal text shown to an operator by putting a permission's cashier-facing label into
 * one fixed message.
 */
#include "core/permission/permission_gate.h"

#include "core/permission/permissions.h"

QString permissionLockReason(const QString& code) {
    return QStringLiteral("无权限：本账号角色缺少「%1」，请联系店主在角色权限里开通")
        .arg(permissionLabel(code));
}
