/*
 * True when the signed-in admin holds code; otherwise the lock reason is toasted through the
 * context's overlay host, when there is one, and false is returned.
 */
#include "features/common/permission_check.h"

#include "core/navigation/overlay_host.h"
#include "core/permission/permission_gate.h"
#include "state/app_scope.h"

bool checkPermission(QWidget* context, AppScope& scope, const QString& code) {
    if (adminCan(scope.sessionProvider().value().admin, code)) {
        return true;
    }
    if (OverlayHost* host = OverlayHost::of(context)) {
        host->showToast(permissionLockReason(code));
    }
    return false;
}
