/*
 * Registers the history entry: it requires the order-read permission and opens the history sheet
 * with the scope's API client.
 */
#include "features/history/history_features.h"

#include "core/permission/permissions.h"
#include "features/history/history_sheet.h"
#include "state/app_scope.h"

FeatureEntries historyFeatures() {
    return {
        {QStringLiteral("history"), QStringLiteral("历史订单 / 补打"),
         QString::fromLatin1(permissions::kOrderRead),
         [](QWidget* context, AppScope& scope) { showHistorySheet(context, scope.api()); }},
    };
}
