/*
 * Maps permission codes to the names cashiers see, through one static table built on the first
 * call.
 */
#include "core/permission/permissions.h"

#include <QHash>

QString permissionLabel(const QString& code) {
    static const QHash<QString, QString> labels = {
        {QLatin1String(permissions::kOrderRead), QStringLiteral("商城订单-查看")},
        {QLatin1String(permissions::kOrderCreate), QStringLiteral("商城订单-新增")},
        {QLatin1String(permissions::kOrderUpdate), QStringLiteral("商城订单-编辑")},
        {QLatin1String(permissions::kOrderRefund), QStringLiteral("订单管理-退款")},
        {QLatin1String(permissions::kRefundRead), QStringLiteral("退款管理-查看")},
        {QLatin1String(permissions::kRefundUpdate), QStringLiteral("退款管理-编辑")},
        {QLatin1String(permissions::kRefundApprove), QStringLiteral("退款管理-审批")},
    };
    // An unknown code falls back to itself, so a code the table lacks, such as "mall_x.read", is
    // shown as that raw text.
    return labels.value(code, code);
}
