/*
 * Maps each function-menu key to a callable that opens its sheet or flow over the given widget.
 * Each callable draws what it needs from AppScope (API client, shop line, refund rights, voice
 * settings) at the moment the entry is chosen. The table lives in a function-local static built on
 * first use. hasMenuRoute asks it whether a key is present, and openMenuRoute runs the matching
 * callable. A key not in the table falls through to a toast, shown only when an OverlayHost is
 * found for the context.
 */
#include "features/workspace/menu_routes.h"

#include "core/navigation/overlay_host.h"
#include "features/customer_display/customer_display_controller.h"
#include "features/customer_display/customer_display_sheet.h"
#include "core/permission/permission_gate.h"
#include "core/permission/permissions.h"
#include "features/history/history_sheet.h"
#include "features/members/member_flows.h"
#include "features/payments/pay_records_sheet.h"
#include "features/redemption/gift_card_sheet.h"
#include "features/redemption/voucher_sheet.h"
#include "features/refunds/refund_issue_sheet.h"
#include "features/refunds/refund_sheet.h"
#include "features/shifts/daily_report_sheet.h"
#include "features/shifts/shift_sheet.h"
#include "features/shops/shop_switch_flow.h"
#include "features/voice/voice_sheet.h"
#include "state/app_scope.h"
#include "state/pos_shop_provider.h"

#include <QStringList>

#include <functional>
#include <map>

namespace {

using MenuRoute = std::function<void(QWidget* context, AppScope& scope)>;

// The shop and store a printed slip names: "一号店 · 东门店".
QString shopLine(AppScope& scope) {
    // Each part is added only when present, so the result is the shop alone, the store alone, both
    // joined, or an empty string when neither is known.
    QStringList parts;
    if (const auto& admin = scope.sessionProvider().value().admin) {
        if (!admin->currentShopName.isEmpty()) {
            parts << admin->currentShopName;
        }
    }
    // Without a loaded store list, or with no current store in it, only the shop name remains.
    if (const PosSubShopOptions* stores = scope.posShopsProvider().state().value()) {
        if (const PosSubShop* store = stores->current()) {
            parts << store->name;
        }
    }
    return parts.join(QStringLiteral(" · "));
}

// Which after-sale actions the signed-in operator may take.
RefundRights refundRights(AppScope& scope) {
    const auto& admin = scope.sessionProvider().value().admin;
    // The braces fill RefundRights in declaration order: the approve right first, the update right
    // second.
    return {adminCan(admin, QString::fromLatin1(permissions::kRefundApprove)),
            adminCan(admin, QString::fromLatin1(permissions::kRefundUpdate))};
}

// Menu key → what it opens. A sheet's show function is awaited by nobody here: the sheet
// runs on its own and the menu is done once it is open.
const std::map<QString, MenuRoute>& routes() {
    // The lambdas capture nothing and read AppScope each time they run. A shop switch or a new
    // operator therefore shows in the next sheet opened, without rebuilding the table.
    static const std::map<QString, MenuRoute> table = {
        {QStringLiteral("shift"),
         [](QWidget* context, AppScope& scope) {
             showShiftSheet(context, scope.api(), shopLine(scope));
         }},
        {QStringLiteral("history"),
         [](QWidget* context, AppScope& scope) { showHistorySheet(context, scope.api()); }},
        {QStringLiteral("records"),
         [](QWidget* context, AppScope& scope) { showPayRecordsSheet(context, scope.api()); }},
        {QStringLiteral("refund"),
         [](QWidget* context, AppScope& scope) {
             showRefundSheet(context, scope.api(), refundRights(scope));
         }},
        {QStringLiteral("refund_issue"),
         [](QWidget* context, AppScope& scope) { showRefundIssueSheet(context, scope.api()); }},
        {QStringLiteral("daily"),
         [](QWidget* context, AppScope& scope) {
             showDailyReportSheet(context, scope.api(), shopLine(scope));
         }},
        {QStringLiteral("shop"),
         [](QWidget* context, AppScope& scope) {
             // The shop key goes through ShopSwitchFlow rather than a sheet function; the
             // workspace also reaches it when the top bar emits shopPickerRequested.
             ShopSwitchFlow::of(scope)._openShopPicker(context);
         }},
        {QStringLiteral("recharge"),
         [](QWidget* context, AppScope& scope) { runRechargeFlow(context, scope); }},
        {QStringLiteral("member_card"),
         [](QWidget* context, AppScope& scope) { runMemberCardFlow(context, scope); }},
        {QStringLiteral("voice"),
         [](QWidget* context, AppScope& scope) {
             showVoiceSheet(context, scope.paymentVoice(), scope.voicePreference());
         }},
        {QStringLiteral("customer_display"),
         [](QWidget* context, AppScope& scope) {
             showCustomerDisplaySheet(context, CustomerDisplayController::of(scope));
         }},
        {QStringLiteral("voucher"),
         [](QWidget* context, AppScope& scope) { showVoucherSheet(context, scope.api()); }},
        {QStringLiteral("gift_card"),
         [](QWidget* context, AppScope& scope) { showGiftCardSheet(context, scope.api()); }},
    };
    return table;
}

}  // namespace

bool hasMenuRoute(const QString& key) {
    return routes().count(key) > 0;
}

void openMenuRoute(const QString& key, QWidget* context, AppScope& scope) {
    const auto route = routes().find(key);
    if (route != routes().end()) {
        route->second(context, scope);
        return;
    }
    // With no host found for the context, an unknown key is dropped without any message.
    if (OverlayHost* host = OverlayHost::of(context)) {
        host->showToast(QStringLiteral("该功能即将上线"));
    }
}
