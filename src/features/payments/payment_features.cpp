/*
 * Lists the payment features: one entry, "records", which opens the payment records sheet and
 * requires the order-read permission.
 */
#include "features/payments/payment_features.h"

#include "core/permission/permissions.h"
#include "features/payments/pay_records_sheet.h"
#include "state/app_scope.h"

FeatureEntries paymentFeatures() {
    return {
        {QStringLiteral("records"), QStringLiteral("收款记录"),
         QString::fromLatin1(permissions::kOrderRead),
         [](QWidget* context, AppScope& scope) { showPayRecordsSheet(context, scope.api()); }},
    };
}
