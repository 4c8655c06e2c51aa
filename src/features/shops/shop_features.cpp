/*
 * Registers one feature entry, gated by the order-update permission, whose action opens the shop
 * and store picker through the scope's single switch flow.
 */
#include "features/shops/shop_features.h"

#include "core/permission/permissions.h"
#include "features/shops/shop_switch_flow.h"
#include "state/app_scope.h"

FeatureEntries shopFeatures() {
    return {
        {QStringLiteral("shop"), QStringLiteral("切换店铺 / 门店"),
         QString::fromLatin1(permissions::kOrderUpdate),
         [](QWidget* context, AppScope& scope) {
             ShopSwitchFlow::of(scope)._openShopPicker(context);
         }},
    };
}
