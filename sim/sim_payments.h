#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

class SimConnection;

// Orders and the attempts to collect them. The simulated providers decide an attempt at its
// `decide_at` time; every call that reads an order first applies the decisions that fell due
// (settleDue), so the outcome is the same whether or not anyone asked in between, and it
// survives a restart. All operations run inside the caller's transaction.
class SimPayments {
public:
    struct Order {
        std::int64_t id = 0;
        std::string tradeNo;
        std::string payMethod;
        std::string status;  // "unpaid" or "paid"
        std::int64_t totalFen = 0;
        std::int64_t paidFen = 0;
        std::int64_t unpaidFen() const { return totalFen - paidFen; }
    };

    struct NewRecord {
        std::string_view channel;    // "scan", "qr", "manual", "cash" or "moneybag"
        std::string_view payMethod;  // the method booked
        std::string_view status;     // "user_paying", "pending", "success" or "failed"
        std::int64_t amountFen = 0;
        std::optional<std::string> message;
        std::optional<std::int64_t> decideAt;  // ms since the epoch
        std::optional<std::string> outcome;    // "success" or "failed" at decideAt
        std::optional<std::string> codeUrl;
        // The shift of the till that asks for the money (see SimShifts); none outside one.
        std::optional<std::int64_t> shiftId;
        // The operator who asks for the money, shown in the payment records.
        std::optional<std::int64_t> adminId;
    };

    // Who asks for the money: the shift of that operator's till (none outside one) and the
    // operator, stamped on the attempt.
    struct Asker {
        std::optional<std::int64_t> shiftId;
        std::optional<std::int64_t> adminId;
    };

    // What a customer's payment code makes the simulated provider do (18 digits, the first
    // two decide; see the README).
    enum class CodeOutcome {
        paid,
        payingThenPaid,
        payingThenFailed,
        expired,
        payingForever,
        invalid
    };
    static CodeOutcome codeOutcome(const std::string& code);

    // Reads the customer's payment code for the order's unpaid amount: paid at once, a
    // customer still paying until the provider decides `delayMs` later (or never), or a
    // failed attempt. An expired code is refused and records nothing. The record's id.
    static std::int64_t chargeCode(SimConnection& db, const Order& order, const std::string& code,
                                   const Asker& asker, std::int64_t nowMs, std::int64_t delayMs);

    // Shows a merchant QR code for the order's unpaid amount (an Alipay link for an Alipay
    // order, else WeChat's), which the simulated customer pays `delayMs` later.
    struct QrCode {
        std::int64_t recordId = 0;
        std::string link;  // also the record's code_url
    };
    static QrCode showQrCode(SimConnection& db, const Order& order, const Asker& asker,
                             std::int64_t nowMs, std::int64_t delayMs);

    // Books the order as paid now by money that needs no provider (cash, balance, by hand).
    static std::int64_t bookNow(SimConnection& db, std::int64_t orderId, std::string_view channel,
                                std::string_view payMethod, std::int64_t amountFen,
                                const Asker& asker, std::int64_t nowMs);

    // The order of the shop, refused as "订单不存在" when there is none.
    static Order order(SimConnection& db, std::int64_t shopId, std::int64_t orderId);
    // Finds an order of any shop by its id or trade number (for the settle command).
    static std::optional<std::int64_t> findOrderId(SimConnection& db, std::string_view idOrTradeNo);

    static void settleDue(SimConnection& db, std::int64_t orderId, std::int64_t nowMs);
    // settleDue for every order of the shop with a decision due, before its books are read.
    static void settleDueInShop(SimConnection& db, std::int64_t shopId, std::int64_t nowMs);

    // Makes every undecided QR code of the order due now and applies it; the number settled.
    static int settleQrNow(SimConnection& db, std::int64_t orderId, std::int64_t nowMs);

    static std::int64_t addRecord(SimConnection& db, std::int64_t orderId, const NewRecord& record,
                                  std::int64_t nowMs);

    // Books the order as paid through that record; other open attempts are closed. A recharge
    // or member card takes effect here (SimStoredValue::paid), in the same transaction, so
    // whichever call sees the payment first applies it and no other can.
    static void markPaid(SimConnection& db, std::int64_t orderId, std::int64_t recordId,
                         std::int64_t nowMs);

    // The answer about one attempt, "not_pay" and the order's state included. A record that
    // is not the order's answers "not_found".
    static nlohmann::json recordJson(SimConnection& db, std::int64_t orderId,
                                     std::optional<std::int64_t> recordId);

    // A new unique number with the prefix, e.g. "PS20250307000042".
    static std::string serialNumber(std::string_view prefix, std::int64_t id);
};

}  // namespace sim
