#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

class SimConnection;

// Money paid back to customers, for after-sale requests and at the counter alike: the payment
// a refund goes back through, what is left of it to refund, and the payout through the channel
// that took the money (cash from the till, the member's balance, or the simulated WeChat and
// Alipay channels, which fail a payout when a fault is queued). A refund claims its amount from
// the payment before it pays out and keeps it claimed while it waits for a retry, so the
// refunds of a payment never add up to more than the payment. All operations run inside the
// caller's transaction.
class SimRefunds {
public:
    // A collection attempt as a refund sees it.
    struct Payment {
        std::int64_t id = 0;
        std::int64_t orderId = 0;
        std::int64_t shopId = 0;
        std::string channel;  // how it was collected: "cash", "scan", "qr", "manual", …
        std::string method;   // the payment-record code: "cash", "wxpay", "alipay", "moneybag"
        std::string status;
        std::int64_t amountFen = 0;
        std::int64_t claimedFen = 0;  // refunded, or waiting for a retry
        std::optional<std::int64_t> memberId;
        std::optional<std::int64_t> shiftId;
        std::int64_t createdAt = 0;
        std::int64_t refundableFen() const { return amountFen - claimedFen; }
    };

    struct NewRefund {
        std::int64_t amountFen = 0;
        std::optional<std::string> reason;
        std::optional<std::int64_t> mallRefundId;  // none: issued at the counter
        std::int64_t adminId = 0;
        // The shift running at the till of the operator who pays out; cash leaves that till.
        std::optional<std::int64_t> shiftId;
    };

    // The payment of the shop; another shop's is as unknown as one that never was.
    static Payment payment(SimConnection& db, std::int64_t shopId, std::int64_t payRecordId);

    // Why the payment cannot go back through its channel; none when it can.
    static std::optional<std::string> unsupportedReason(const Payment& payment);

    // Claims the amount from the successful payment and pays it out; the refund's id, whether
    // the payout succeeded or failed. Refused, and nothing written, when the payment did not
    // succeed, cannot be refunded or has less than the amount left.
    static std::int64_t issue(SimConnection& db, const Payment& payment, const NewRefund& refund,
                              std::int64_t nowMs);

    // Pays a failed refund out again; true when the money went back this time. Refused for a
    // refund that succeeded already: money never goes back twice. A payout that goes through
    // belongs, like its date, to when it did: the shift the retrying operator runs then.
    static bool retry(SimConnection& db, std::int64_t refundId, std::int64_t nowMs,
                      std::optional<std::int64_t> shiftId);

    // The refund as the terminal reads it (PosRefundIssueResult).
    static nlohmann::json resultJson(SimConnection& db, std::int64_t refundId);

    // The payment-record label of a method code ("wxpay" → "微信").
    static std::string methodLabel(std::string_view method);

    // Cash paid back out of the till during the shift.
    static std::int64_t cashRefundedFen(SimConnection& db, std::int64_t shiftId);

    // The next `count` payouts through the simulated channels fail with the message.
    static void queueFaults(SimConnection& db, std::int64_t count, std::string_view message);
    static std::int64_t queuedFaults(SimConnection& db);

    // Fen as yuan text with two decimals, as refusals name amounts: 1250 → "12.50".
    static std::string yuanText(std::int64_t fen);
};

}  // namespace sim
