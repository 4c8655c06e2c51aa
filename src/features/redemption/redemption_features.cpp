/*
 * Registers the voucher and gift-card write-off sheets as features: each entry has a key, a title
 * and the order-update permission, and opens its sheet over the calling widget with the scope's
 * API client.
 */
#include "features/redemption/redemption_features.h"

#include "core/permission/permissions.h"
#include "features/redemption/gift_card_sheet.h"
#include "features/redemption/voucher_sheet.h"
#include "state/app_scope.h"

FeatureEntries redemptionFeatures() {
    return {
        {QStringLiteral("voucher"), QStringLiteral("券码核销"),
         QString::fromLatin1(permissions::kOrderUpdate),
         [](QWidget* context, AppScope& scope) { showVoucherSheet(context, scope.api()); }},
        {QStringLiteral("gift_card"), QStringLiteral("礼品卡核销"),
         QString::fromLatin1(permissions::kOrderUpdate),
         [](QWidget* context, AppScope& scope) { showGiftCardSheet(context, scope.api()); }},
    };
}
