#pragma once

#include <span>
#include <string>
#include <string_view>

namespace sim {

// Who may call a route: anyone, or a signed-in operator (and then perhaps only one whose role
// holds a permission code). A test hook is a signed-in route that exists only when the
// simulator runs with its test hooks on.
enum class SimAccess { open, signedIn, testHook };

// One route's rule. The pattern is the one the route is registered with.
struct SimRouteRule {
    std::string_view method;  // "GET", "POST" or "DELETE"
    std::string_view pattern;
    SimAccess access = SimAccess::signedIn;
    std::string_view permission;  // empty: signing in is enough
};

// The permission code each route needs: the code the terminal's permission gate names for
// the action the route serves. The router looks every route up here when it is registered and
// refuses to start with a route that has no rule, so each new route gets a decision.
class SimPermissions {
public:
    static constexpr std::string_view kOrderUpdate = "mall_order.update";
    static constexpr std::string_view kOrderRead = "mall_order.read";
    // Selling member cards and recharging balances, as the terminal's menu gates them.
    static constexpr std::string_view kOrderCreate = "mall_order.create";
    // Closing another operator's shift (a manager's act; the cashier role lacks it). Checked
    // by the close route itself, since closing one's own shift needs only kOrderRead.
    static constexpr std::string_view kCloseOthersShift = "pos_shift.close";
    // After-sale requests: reading them, deciding one (approval pays the money back), and
    // paying out again one whose payout failed (a decision already taken; no new one).
    static constexpr std::string_view kRefundRead = "mall_refund.read";
    static constexpr std::string_view kRefundApprove = "mall_refund.approve";
    static constexpr std::string_view kRefundUpdate = "mall_refund.update";
    // Refunding a payment at the counter.
    static constexpr std::string_view kOrderRefund = "mall_order.refund";
    // Reading members: their phones, balances and points.
    static constexpr std::string_view kMemberRead = "mall_member.read";
    // The shop's daily report (a manager's; the cashier role lacks it).
    static constexpr std::string_view kReportRead = "pos_report.read";

    static std::span<const SimRouteRule> rules();

    // The rule of a route; throws std::logic_error when the route has none.
    static const SimRouteRule& ruleFor(std::string_view method, std::string_view pattern);

    // What an operator whose role lacks the code is told, in the terminal's own words.
    static std::string refusal(std::string_view label);
};

}  // namespace sim
