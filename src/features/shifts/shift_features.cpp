/*
 * Registers two launcher entries, one for the shift sheet and one for the daily report, under the
 * same permission constant, each opening its sheet with the scope's API client and slip shop line.
 */
#include "features/shifts/shift_features.h"

#include "core/permission/permissions.h"
#include "features/shifts/daily_report_sheet.h"
#include "features/shifts/shift_sheet.h"
#include "state/app_scope.h"

FeatureEntries shiftFeatures() {
    return {
        {QStringLiteral("shift"), QStringLiteral("交班 / 开班"),
         QString::fromLatin1(permissions::kOrderRead),
         [](QWidget* context, AppScope& scope) {
             showShiftSheet(context, scope.api(), slipShopLine(scope));
         }},
        {QStringLiteral("daily"), QStringLiteral("日结报表"),
         QString::fromLatin1(permissions::kOrderRead),
         [](QWidget* context, AppScope& scope) {
             showDailyReportSheet(context, scope.api(), slipShopLine(scope));
         }},
    };
}
