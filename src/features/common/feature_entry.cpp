/*
 * Joins the signed-in admin's current shop name and the current store's name with " · " for a
 * printed slip; no admin, an empty shop name or no current store leaves that part out.
 */
#include "features/common/feature_entry.h"

#include "state/app_scope.h"
#include "state/pos_shop_provider.h"

#include <QStringList>

QString slipShopLine(AppScope& scope) {
    QStringList parts;
    if (const auto& admin = scope.sessionProvider().value().admin) {
        if (!admin->currentShopName.isEmpty()) {
            parts << admin->currentShopName;
        }
    }
    if (const PosSubShopOptions* stores = scope.posShopsProvider().state().value()) {
        if (const PosSubShop* store = stores->current()) {
            parts << store->name;
        }
    }
    return parts.join(QStringLiteral(" · "));
}
