/*
 * Registers two refund entries, each with a key, a label, the permission needed to see it and an
 * opener: one for approving after-sale requests and one for issuing a refund within the current
 * shift.
 */
#include "features/refunds/refund_features.h"

#include "core/permission/permissions.h"
#include "data/models/admin_session.h"
#include "features/refunds/refund_issue_sheet.h"
#include "features/refunds/refund_sheet.h"
#include "state/app_scope.h"

FeatureEntries refundFeatures() {
    return {
        {QStringLiteral("refund"), QStringLiteral("售后审批"),
         QString::fromLatin1(permissions::kRefundRead),
         [](QWidget* context, AppScope& scope) {
             // Which after-sale actions the signed-in operator may take, as the sheet opens.
             const auto& admin = scope.sessionProvider().value().admin;
             // Rights are read from the session when the sheet is opened, so later permission
             // changes only take effect the next time it opens.
             const RefundRights rights{
                 adminCan(admin, QString::fromLatin1(permissions::kRefundApprove)),
                 adminCan(admin, QString::fromLatin1(permissions::kRefundUpdate))};
             showRefundSheet(context, scope.api(), rights);
         }},
        {QStringLiteral("refund_issue"), QStringLiteral("发起退款（本班次）"),
         QString::fromLatin1(permissions::kOrderRefund),
         [](QWidget* context, AppScope& scope) { showRefundIssueSheet(context, scope.api()); }},
    };
}
