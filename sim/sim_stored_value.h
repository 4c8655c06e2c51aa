#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

class SimConnection;
class SimRequest;
struct SimCaller;
struct SimOptions;

// Member cards and balance recharges sold at the counter. A sale is an order of its own kind
// (orders.order_type "recharge" or "member_card", without lines) beside a row of
// recharge_orders or member_card_orders that says what was sold; it is collected by the same
// attempts as a checkout (SimPayments), so the payment codes, the merchant QR codes, their
// delays and the settle call behave alike, and the payment records and the shift reckoning
// count its money like any order's. Keeping the sale in orders, rather than in tables of its
// own joined into every reckoning, lets one booking path decide it: the sale takes effect when
// SimPayments::markPaid books the order, which happens once per order.
//
// What a paid sale does to the member, in the booking transaction:
// - a recharge adds amount + bonus to the balance;
// - a card sets the level and its end: the months of the level from now, or from the current
//   end when the member renews the same level before it ran out (the paid time is kept); a
//   level of 0 months never ends and is written as 2099-12-31 23:59:59;
// - either makes the customer a mall member (stored value and a paid level are a mall
//   member's).
// All operations run inside the caller's transaction.
class SimStoredValue {
public:
    static constexpr std::string_view kRecharge = "recharge";
    static constexpr std::string_view kMemberCard = "member_card";

    // Who the sale is for, as the body names it: a member of the shop by id, or a phone
    // number (the member with it, or a new one). Read before the work; malformed values are
    // refused with 422.
    struct Customer {
        std::optional<std::int64_t> memberId;
        std::string phone;
        std::string name;  // trimmed; may be empty
    };
    static Customer readCustomer(const SimRequest& request);

    // The member the sale is for. A phone number without a member creates one, named by
    // `name`. A given name never overwrites a member's real name: it only fills an empty one
    // of a member found by phone (the terminal sends a known member's display name, which may
    // be a nickname or the phone itself).
    static std::int64_t memberFor(SimConnection& db, std::int64_t shopId, const Customer& customer);

    // The payment-code field, required and trimmed for "wxpay_codepay", else empty.
    static std::string readAuthCode(const SimRequest& request, const std::string& payMethod);

    // Places the unpaid order of a sale for the caller's shop, store and shift; its id.
    static std::int64_t placeOrder(SimConnection& db, const SimCaller& caller,
                                   std::string_view kind, std::int64_t memberId,
                                   const std::string& payMethod, std::int64_t amountFen,
                                   std::int64_t nowMs);

    // Starts collecting the order by the terminal's method code: cash and balance are booked
    // at once (balance refused with "会员余额不足" when short), "wxpay_codepay" reads the
    // payment code, "wxpay_native" and "alipay" show a merchant QR code. The attempt's id.
    static std::int64_t collect(SimConnection& db, const SimOptions& options,
                                const SimCaller& caller, std::int64_t orderId,
                                const std::string& payMethod, const std::string& authCode,
                                std::int64_t nowMs);

    // The attempt of a sale of that kind in the shop, named by its id and/or merchant number;
    // refused with "收款记录不存在" otherwise. Decisions that fell due are applied first.
    struct Attempt {
        std::int64_t orderId = 0;
        std::int64_t recordId = 0;
    };
    static Attempt attempt(SimConnection& db, std::int64_t shopId, std::string_view kind,
                           std::optional<std::int64_t> recordId,
                           const std::optional<std::string>& outTradeNo, std::int64_t nowMs);

    // Closes the attempt while it waits; a decided one stays as it is.
    static void cancel(SimConnection& db, const Attempt& attempt);

    // What every answer says about the attempt: "status", "pay_record_id", "out_trade_no",
    // "message", "code_url" and "qr_image" (a PNG data address) when a QR code was shown.
    static nlohmann::json attemptJson(SimConnection& db, const Attempt& attempt);

    // The name the terminal shows: the real name, else the nickname, else the phone.
    static std::string memberName(SimConnection& db, std::int64_t memberId);

    // Called by SimPayments::markPaid for every order it books; applies a sale once.
    static void paid(SimConnection& db, std::int64_t orderId, std::int64_t nowMs);

    // "YYYY-MM-DD HH:MM:SS" `months` calendar months later, the day cut to the month's last.
    static std::string addMonths(const std::string& dateTime, int months);
};

}  // namespace sim
