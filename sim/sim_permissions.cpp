#include "sim_permissions.h"

#include <stdexcept>

namespace sim {

namespace {

constexpr std::string_view kUpdate = SimPermissions::kOrderUpdate;
constexpr std::string_view kRead = SimPermissions::kOrderRead;
constexpr std::string_view kCreate = SimPermissions::kOrderCreate;
constexpr std::string_view kRefundRead = SimPermissions::kRefundRead;
constexpr std::string_view kRefundApprove = SimPermissions::kRefundApprove;
constexpr std::string_view kRefundUpdate = SimPermissions::kRefundUpdate;
constexpr std::string_view kOrderRefund = SimPermissions::kOrderRefund;
constexpr std::string_view kMemberRead = SimPermissions::kMemberRead;
constexpr std::string_view kReportRead = SimPermissions::kReportRead;

// Every route and who may call it. The terminal's gate names a code for checkout, collection,
// write-offs and shop or store switching ("mall_order.update"), for shifts, order history and
// payment records ("mall_order.read"), member cards and recharges
// ("mall_order.create"), refund approval ("mall_refund.read") and refund issuing
// ("mall_order.refund"); routes for those actions need that code. Deciding an after-sale
// request sends money out of the shop, which the terminal leaves to the service to guard: it
// needs "mall_refund.approve" (退款管理-审批), which the cashier role lacks. What it lets any
// operator do needs only a sign-in. The daily report shows every operator's takings and the
// members list every customer's phone and balance: they need the codes the service keeps for
// them ("pos_report.read", which the cashier role lacks, and "mall_member.read"):
//
// | Route                                            | Needs              | Why                   |
// |--------------------------------------------------|--------------------|-----------------------|
// | POST sessions, GET /api/app/version              | nothing            | before signing in     |
// | POST sessions/logout, GET admins/info            | sign-in            | one's own session     |
// | GET shops, GET pos/sub_shops, GET shop_features  | sign-in            | reads the shop        |
// | POST sessions/switch_shop, pos/switch_sub_shop   | mall_order.update  | shop and store switch |
// | GET mall_categories, mall_products               | sign-in            | reads the catalogue   |
// | GET user_weixins, user_weixins/{id}              | mall_member.read   | members' phones and   |
// |                                                  |                    | balances              |
// | GET pos/points/preview                           | sign-in            | reads a member's      |
// |                                                  |                    | points; the cart asks |
// |                                                  |                    | before any checkout   |
// | POST pos/checkout                                | mall_order.update  | checkout              |
// | POST pos/scan_pay, pos/scan_pay/cancel,          | mall_order.update  | collecting the order  |
// | pos/wechat_pay, pos/manual_pay; GET              |                    | is the rest of its    |
// | pos/scan_pay/status, pos/wechat_pay/status       |                    | checkout              |
// | GET/POST pos/holds, GET/DELETE pos/holds/{id}    | sign-in            | every operator may    |
// |                                                  |                    | park and resume carts;|
// |                                                  |                    | a hold moves no money |
// |                                                  |                    | or stock, paying it   |
// |                                                  |                    | is a checkout         |
// | POST /api/sim/v1/wechat_pay/settle               | sign-in, and only  | the simulated         |
// |                                                  | with test hooks    | customer pays         |
// | GET shift_records/current, POST shift_records,   | mall_order.read    | shifts; closing       |
// | POST shift_records/{id}/close                    |                    | another operator's    |
// |                                                  |                    | shift also needs      |
// |                                                  |                    | pos_shift.close (a    |
// |                                                  |                    | manager's; cashiers   |
// |                                                  |                    | lack it), which the   |
// |                                                  |                    | route checks itself   |
// | GET reports/daily                                | pos_report.read    | every operator's      |
// |                                                  |                    | takings of the day    |
// | GET mall_orders, GET pos_pay_records             | mall_order.read    | order history and     |
// |                                                  |                    | payment records       |
// | POST mall_orders/{id}/print_order_page           | mall_order.read    | the reprint is offered|
// |                                                  |                    | in the order history, |
// |                                                  |                    | gated by this code in |
// |                                                  |                    | the terminal's menu;  |
// |                                                  |                    | it prints a receipt   |
// |                                                  |                    | again and moves no    |
// |                                                  |                    | money or stock        |
// | GET mall_refunds                                 | mall_refund.read   | after-sale requests   |
// | POST mall_refunds/{id}/approve                   | mall_refund.approve| approving pays the    |
// |                                                  |                    | money back at once;   |
// |                                                  |                    | rejecting is the same |
// |                                                  |                    | decision              |
// | POST mall_refunds/{id}/retry_refund              | mall_refund.update | pays out again what an|
// |                                                  |                    | approver decided, only|
// |                                                  |                    | after a failed payout,|
// |                                                  |                    | never twice           |
// | GET pos/refundable_pay_records, POST pos/refunds,| mall_order.refund  | refund issuing        |
// | POST pos/refunds/{id}/retry_refund               |                    |                       |
// | POST /api/sim/v1/refunds/fail_next               | sign-in, and only  | the simulated payment |
// |                                                  | with test hooks    | channel fails payouts |
// | GET pos/member_card_levels, POST pos/member_cards| mall_order.create  | selling member cards; |
// | GET pos/member_cards/status, POST …/cancel       |                    | the offer is read only|
// | GET pos/recharge_plans, POST pos/recharges,      | mall_order.create  | to sell, and recharges|
// | GET pos/recharges/status, POST …/cancel          |                    | likewise              |
// | GET pos/vouchers/lookup, POST pos/vouchers/verify| mall_order.update  | voucher and gift-card |
// | GET pos/gift_cards/lookup,                       |                    | write-off; looking up |
// | POST pos/gift_cards/write_off                    |                    | is its first step     |
//
// The pictures under /assets/ are served outside the router, to anyone.
constexpr SimRouteRule kRules[] = {
    {"POST", "/api/merchant/v1/sessions", SimAccess::open, {}},
    {"GET", "/api/app/version", SimAccess::open, {}},
    {"POST", "/api/merchant/v1/sessions/logout", SimAccess::signedIn, {}},
    {"GET", "/api/merchant/common/v1/admins/info", SimAccess::signedIn, {}},
    {"GET", "/api/merchant/common/v1/shops", SimAccess::signedIn, {}},
    {"POST", "/api/merchant/common/v1/sessions/switch_shop", SimAccess::signedIn, kUpdate},
    {"GET", "/api/merchant/mall/v1/pos/sub_shops", SimAccess::signedIn, {}},
    {"POST", "/api/merchant/mall/v1/pos/switch_sub_shop", SimAccess::signedIn, kUpdate},
    {"GET", "/api/merchant/mall/v1/shop_features", SimAccess::signedIn, {}},
    {"GET", "/api/merchant/mall/v1/mall_categories", SimAccess::signedIn, {}},
    {"GET", "/api/merchant/mall/v1/mall_products", SimAccess::signedIn, {}},
    {"GET", "/api/merchant/mall/v1/user_weixins", SimAccess::signedIn, kMemberRead},
    {"GET", R"(/api/merchant/mall/v1/user_weixins/(\d{1,18}))", SimAccess::signedIn, kMemberRead},
    {"GET", "/api/merchant/mall/v1/pos/points/preview", SimAccess::signedIn, {}},
    {"POST", "/api/merchant/mall/v1/pos/checkout", SimAccess::signedIn, kUpdate},
    {"POST", "/api/merchant/mall/v1/pos/scan_pay", SimAccess::signedIn, kUpdate},
    {"GET", "/api/merchant/mall/v1/pos/scan_pay/status", SimAccess::signedIn, kUpdate},
    {"POST", "/api/merchant/mall/v1/pos/scan_pay/cancel", SimAccess::signedIn, kUpdate},
    {"POST", "/api/merchant/mall/v1/pos/wechat_pay", SimAccess::signedIn, kUpdate},
    {"GET", "/api/merchant/mall/v1/pos/wechat_pay/status", SimAccess::signedIn, kUpdate},
    {"POST", "/api/merchant/mall/v1/pos/manual_pay", SimAccess::signedIn, kUpdate},
    {"GET", "/api/merchant/mall/v1/pos/holds", SimAccess::signedIn, {}},
    {"POST", "/api/merchant/mall/v1/pos/holds", SimAccess::signedIn, {}},
    {"GET", R"(/api/merchant/mall/v1/pos/holds/(\d+))", SimAccess::signedIn, {}},
    {"DELETE", R"(/api/merchant/mall/v1/pos/holds/(\d+))", SimAccess::signedIn, {}},
    {"POST", "/api/sim/v1/wechat_pay/settle", SimAccess::testHook, {}},
    {"GET", "/api/merchant/mall/v1/shift_records/current", SimAccess::signedIn, kRead},
    {"POST", "/api/merchant/mall/v1/shift_records", SimAccess::signedIn, kRead},
    {"POST", R"(/api/merchant/mall/v1/shift_records/(\d{1,18})/close)", SimAccess::signedIn, kRead},
    {"GET", "/api/merchant/mall/v1/reports/daily", SimAccess::signedIn, kReportRead},
    {"GET", "/api/merchant/mall/v1/mall_orders", SimAccess::signedIn, kRead},
    {"POST", R"(/api/merchant/mall/v1/mall_orders/(\d{1,18})/print_order_page)",
     SimAccess::signedIn, kRead},
    {"GET", "/api/merchant/mall/v1/pos_pay_records", SimAccess::signedIn, kRead},
    {"GET", "/api/merchant/mall/v1/mall_refunds", SimAccess::signedIn, kRefundRead},
    {"POST", R"(/api/merchant/mall/v1/mall_refunds/(\d{1,18})/approve)", SimAccess::signedIn,
     kRefundApprove},
    {"POST", R"(/api/merchant/mall/v1/mall_refunds/(\d{1,18})/retry_refund)", SimAccess::signedIn,
     kRefundUpdate},
    {"GET", "/api/merchant/mall/v1/pos/refundable_pay_records", SimAccess::signedIn, kOrderRefund},
    {"POST", "/api/merchant/mall/v1/pos/refunds", SimAccess::signedIn, kOrderRefund},
    {"POST", R"(/api/merchant/mall/v1/pos/refunds/(\d{1,18})/retry_refund)", SimAccess::signedIn,
     kOrderRefund},
    {"POST", "/api/sim/v1/refunds/fail_next", SimAccess::testHook, {}},
    {"GET", "/api/merchant/mall/v1/pos/member_card_levels", SimAccess::signedIn, kCreate},
    {"POST", "/api/merchant/mall/v1/pos/member_cards", SimAccess::signedIn, kCreate},
    {"GET", "/api/merchant/mall/v1/pos/member_cards/status", SimAccess::signedIn, kCreate},
    {"POST", "/api/merchant/mall/v1/pos/member_cards/cancel", SimAccess::signedIn, kCreate},
    {"GET", "/api/merchant/mall/v1/pos/recharge_plans", SimAccess::signedIn, kCreate},
    {"POST", "/api/merchant/mall/v1/pos/recharges", SimAccess::signedIn, kCreate},
    {"GET", "/api/merchant/mall/v1/pos/recharges/status", SimAccess::signedIn, kCreate},
    {"POST", "/api/merchant/mall/v1/pos/recharges/cancel", SimAccess::signedIn, kCreate},
    {"GET", "/api/merchant/mall/v1/pos/vouchers/lookup", SimAccess::signedIn, kUpdate},
    {"POST", "/api/merchant/mall/v1/pos/vouchers/verify", SimAccess::signedIn, kUpdate},
    {"GET", "/api/merchant/mall/v1/pos/gift_cards/lookup", SimAccess::signedIn, kUpdate},
    {"POST", "/api/merchant/mall/v1/pos/gift_cards/write_off", SimAccess::signedIn, kUpdate},
};

}  // namespace

std::span<const SimRouteRule> SimPermissions::rules() {
    return kRules;
}

const SimRouteRule& SimPermissions::ruleFor(std::string_view method, std::string_view pattern) {
    for (const SimRouteRule& rule : kRules) {
        if (rule.method == method && rule.pattern == pattern) {
            return rule;
        }
    }
    throw std::logic_error("merchant-sim: no access rule for " + std::string(method) + " " +
                           std::string(pattern));
}

std::string SimPermissions::refusal(std::string_view label) {
    return "无权限：本账号角色缺少「" + std::string(label) + "」，请联系店主在角色权限里开通";
}

}  // namespace sim
