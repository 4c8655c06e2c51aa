/*
 * Serves the counter's voucher and gift card lookups and write-offs. Each route checks its input,
 * then runs a lookup in a read transaction, or a write-off through `SimIdempotency::once`. A
 * write-off first refuses a voucher or card that is used or outside its dates. `placeOrder` then
 * books the paid order, its items, any write-off payment and the stock decrement. A conditional
 * status update follows, and its throw on a lost race undoes the order. Lookups and write-offs
 * both answer with the same item and state fields.
 */
#include "sim_redemption_routes.h"

#include "sim_api_error.h"
#include "sim_clock.h"
#include "sim_connection.h"
#include "sim_context.h"
#include "sim_database.h"
#include "sim_idempotency.h"
#include "sim_money.h"
#include "sim_payments.h"
#include "sim_request.h"
#include "sim_router.h"
#include "sim_shifts.h"
#include "sim_shops.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A voucher is known by its source and code: the same code under two sources is two vouchers.
// Codes are matched without regard to case and answered as the shop keeps them. A voucher is
// usable between its begin and end times until it is written off; a gift card likewise, and
// its state (可使用, 已核销, 已过期, 未生效) is read from its dates when it is shown. Writing
// either off creates a paid counter order of its goods (a voucher's at its value, a card's at
// nothing, the card having been paid for when it was sold), at the operator's store and
// shift, and marks it used in the same transaction; the goods leave the stock. The mark is
// conditional on the voucher still being unused, so of two terminals racing for one only one
// gets it.

namespace sim {

namespace {

constexpr const char* kPos = "/api/merchant/mall/v1/pos";
// Both voucher codes and card numbers longer than this are refused.
constexpr std::size_t kMaxCodeLength = 64;

const std::string kVoucherUsed = "该券已核销";
const std::string kCardUsed = "该礼品卡已核销";

// The voucher sources accepted; any other source is refused before the database is touched.
constexpr const char* kSources[] = {"internal", "meituan", "douyin"};

std::string trimmed(std::string text) {
    // An all-blank text is emptied by the first erase, and the second then erases nothing, so the
    // result is "".
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    return text;
}

// `missing` is the message given for an empty code, because vouchers and cards word it
// differently.
std::string checkedCode(std::string code, const std::string& missing) {
    code = trimmed(std::move(code));
    if (code.empty()) {
        throw SimApiError::unprocessable(missing);
    }
    if (code.size() > kMaxCodeLength) {
        throw SimApiError::unprocessable("号码过长");
    }
    return code;
}

std::string checkedSource(const std::string& source) {
    if (std::none_of(std::begin(kSources), std::end(kSources),
                     [&](const char* known) { return source == known; })) {
        throw SimApiError::unprocessable("不支持的券来源：" + source);
    }
    return source;
}

// Where the validity of "YYYY-MM-DD HH:MM:SS" times puts now: before, within or after.
enum class Validity { notYet, valid, over };

// Plain string comparison orders these fixed-width times correctly. A missing bound leaves that
// side open, and a time equal to the end still counts as valid.
Validity validityAt(const std::optional<std::string>& beginAt,
                    const std::optional<std::string>& endAt) {
    const std::string now = SimClock::localDateTime();
    if (beginAt && now < *beginAt) {
        return Validity::notYet;
    }
    if (endAt && now > *endAt) {
        return Validity::over;
    }
    return Validity::valid;
}

// --- vouchers ------------------------------------------------------------------------------

struct Voucher {
    std::int64_t id = 0;
    std::string source;
    std::string code;
    std::int64_t templateId = 0;
    std::string templateName;
    std::optional<std::string> beginAt;
    std::optional<std::string> endAt;
    std::string status;
};

struct Line {
    std::int64_t productId = 0;
    std::string name;
    std::string unit;
    std::int64_t quantity = 0;
    std::int64_t amountFen = 0;
};

// The match is on shop, source and code together, so a code is found only at the caller's current
// mall shop.
Voucher findVoucher(SimConnection& db, std::int64_t shopId, const std::string& source,
                    const std::string& code) {
    auto row = db.prepare(
        "SELECT id, source, code, template_id, template_name, begin_at, end_at, status "
        "FROM vouchers WHERE shop_id = ? AND source = ? AND code = ?",
        shopId, source, code);
    if (!row.step()) {
        throw SimApiError::refused(40421, "券码不存在，请核对后重试");
    }
    Voucher voucher{row.integer(0),
                    row.text(1),
                    row.text(2),
                    row.integer(3),
                    row.text(4),
                    row.isNull(5) ? std::nullopt : std::optional(row.text(5)),
                    row.isNull(6) ? std::nullopt : std::optional(row.text(6)),
                    row.text(7)};
    return voucher;
}

// The refusals of a voucher that cannot be written off now.
void requireUsable(const Voucher& voucher) {
    // Used is checked before the dates, so an expired voucher that was already used reports 42221.
    if (voucher.status == "used") {
        throw SimApiError::refused(42221, kVoucherUsed);
    }
    switch (validityAt(voucher.beginAt, voucher.endAt)) {
        case Validity::over:
            throw SimApiError::refused(42222, "该券已过期");
        case Validity::notYet:
            throw SimApiError::refused(42223, "该券未到使用时间");
        case Validity::valid:
            break;
    }
}

std::vector<Line> voucherLines(SimConnection& db, std::int64_t voucherId) {
    std::vector<Line> lines;
    auto rows = db.prepare(
        "SELECT i.product_id, p.name, p.unit, i.quantity, i.amount_fen FROM voucher_items i "
        "JOIN products p ON p.id = i.product_id WHERE i.voucher_id = ? ORDER BY i.id",
        voucherId);
    while (rows.step()) {
        lines.push_back(
            {rows.integer(0), rows.text(1), rows.text(2), rows.integer(3), rows.integer(4)});
    }
    return lines;
}

std::int64_t totalOf(const std::vector<Line>& lines) {
    std::int64_t total = 0;
    for (const Line& line : lines) {
        total += line.amountFen;
    }
    return total;
}

// The unit price shown is the line amount divided by the quantity, truncated: 1000 fen for 3 shows
// 333 fen. A zero quantity shows the whole amount.
nlohmann::json voucherItems(const std::vector<Line>& lines) {
    nlohmann::json items = nlohmann::json::array();
    for (const Line& line : lines) {
        items.push_back({{"mall_product_id", line.productId},
                         {"mall_product_name", line.name},
                         {"quantity", line.quantity},
                         {"price", SimMoney::yuan(line.quantity > 0 ? line.amountFen / line.quantity
                                                                    : line.amountFen)},
                         {"total_amount", SimMoney::yuan(line.amountFen)}});
    }
    return items;
}

nlohmann::json lookupVoucher(SimConnection& db, const SimCaller& caller, const std::string& source,
                             const std::string& code) {
    // Checks the voucher as a write-off would, so an unusable voucher is refused already at
    // lookup.
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    const Voucher voucher = findVoucher(db, shopId, source, code);
    requireUsable(voucher);
    const std::vector<Line> lines = voucherLines(db, voucher.id);
    return {{"voucher_code", voucher.code},
            {"source", voucher.source},
            {"template_id", voucher.templateId},
            {"template_name", voucher.templateName},
            {"target_module", "mall"},
            {"order_type", "onsite"},
            {"total", SimMoney::yuan(totalOf(lines))},
            {"items", voucherItems(lines)}};
}

// A paid counter order of `lines` at `totalFen`, at the operator's store and shift.
std::pair<std::int64_t, std::string> placeOrder(SimConnection& db, const SimCaller& caller,
                                                std::int64_t shopId, const std::string& prefix,
                                                const std::string& payMethod,
                                                const std::vector<Line>& lines,
                                                std::int64_t totalFen, std::int64_t now) {
    // The sub-shop and running shift may be absent, and they are then stored as NULL.
    const std::int64_t adminId = caller.adminId;
    const std::optional<std::int64_t> subShopId = SimShops::currentSubShop(db, caller, shopId);
    const std::optional<std::int64_t> shiftId = SimShifts::running(db, adminId, shopId, subShopId);
    // The next id is taken as the highest plus one. The serial number is built from the prefix and
    // this id, so both are fixed before the insert.
    auto next = db.prepare("SELECT coalesce(max(id), 0) + 1 FROM orders");
    next.step();
    const std::int64_t orderId = next.integer(0);
    const std::string tradeNo = SimPayments::serialNumber(prefix, orderId);
    // Origin, total and paid are all `totalFen`, and every discount and points column is zero, so
    // the order needs no further payment.
    db.run(
        "INSERT INTO orders (id, shop_id, sub_shop_id, admin_id, trade_no, user_weixin_id, "
        "pay_method, status, origin_fen, item_discount_fen, order_discount_fen, round_off_fen, "
        "points_used, points_fen, total_fen, paid_fen, hold_id, created_at, paid_at, shift_id, "
        "order_type) VALUES (?, ?, ?, ?, ?, NULL, ?, 'paid', ?, 0, 0, 0, 0, 0, ?, ?, NULL, ?, ?, "
        "?, 'onsite')",
        orderId, shopId, subShopId, adminId, tradeNo, payMethod, totalFen, totalFen, totalFen, now,
        now, shiftId);
    // What the voucher is worth paid the goods, by a method of its own: the sale is revenue and
    // nothing stays owed, while the till's cash is untouched. A gift card's goods were paid when
    // the card was sold, so it is worth nothing here and books no payment.
    if (totalFen > 0) {
        SimPayments::NewRecord paid;
        paid.channel = "writeoff";
        paid.payMethod = payMethod;
        paid.status = "success";
        paid.amountFen = totalFen;
        paid.shiftId = shiftId;
        paid.adminId = adminId;
        SimPayments::addRecord(db, orderId, paid, now);
    }
    for (const Line& line : lines) {
        // The unit price is truncated the same way as in `voucherItems`, while origin and fee keep
        // the full line amount.
        const std::int64_t unitFen = line.quantity > 0 ? line.amountFen / line.quantity : 0;
        db.run(
            "INSERT INTO order_items (order_id, product_id, name, unit, unit_price_fen, quantity, "
            "origin_fen, fee_fen) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            orderId, line.productId, line.name, line.unit, unitFen, line.quantity, line.amountFen,
            line.amountFen);
        // The goods leave the shelf; a count already short stays at nothing.
        db.run("UPDATE products SET stock = max(stock - ?, 0) WHERE id = ? AND stock_managed = 1",
               line.quantity, line.productId);
    }
    return {orderId, tradeNo};
}

nlohmann::json verifyVoucher(SimConnection& db, const SimCaller& caller, const std::string& source,
                             const std::string& code) {
    const std::int64_t adminId = caller.adminId;
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    const Voucher voucher = findVoucher(db, shopId, source, code);
    requireUsable(voucher);
    const std::vector<Line> lines = voucherLines(db, voucher.id);
    const std::int64_t totalFen = totalOf(lines);
    // A single timestamp is used for the order, its payment and the voucher's `used_at`.
    const std::int64_t now = SimClock::nowMs();
    const auto [orderId, tradeNo] =
        placeOrder(db, caller, shopId, "HX", "voucher", lines, totalFen, now);
    // The `status = 'unused'` condition makes this update a no-op for a second terminal whose
    // check passed before the first one committed.
    db.run(
        "UPDATE vouchers SET status = 'used', order_id = ?, used_by = ?, used_at = ? "
        "WHERE id = ? AND status = 'unused'",
        orderId, adminId, now, voucher.id);
    if (db.changes() != 1) {
        throw SimApiError::refused(42221, kVoucherUsed);  // the order goes with the rollback
    }
    return {{"id", voucher.id},
            {"voucher_code", voucher.code},
            {"source", voucher.source},
            {"order_type", "onsite"},
            {"order_id", orderId},
            {"order_number", tradeNo},
            {"total", SimMoney::yuan(totalFen)},
            {"items", voucherItems(lines)}};
}

// --- gift cards ----------------------------------------------------------------------------

struct Card {
    std::int64_t id = 0;
    std::string cardNo;
    std::optional<std::string> templateName;
    std::optional<std::string> beginAt;
    std::optional<std::string> endAt;
    // Only "used" counts as used. Any other kept status is shown as whatever its dates say.
    std::string status;  // as kept: "effective" or "used"
    std::optional<std::string> usedAt;
};

Card findCard(SimConnection& db, std::int64_t shopId, const std::string& cardNo) {
    auto row = db.prepare(
        "SELECT id, card_no, template_name, begin_at, end_at, status, used_at FROM gift_cards "
        "WHERE shop_id = ? AND card_no = ?",
        shopId, cardNo);
    if (!row.step()) {
        throw SimApiError::refused(40431, "礼品卡不存在，请核对卡号");
    }
    auto optional = [&](int column) {
        return row.isNull(column) ? std::nullopt : std::optional(row.text(column));
    };
    // Fields are in the order of the SELECT columns.
    return {row.integer(0), row.text(1), optional(2), optional(3),
            optional(4),    row.text(5), optional(6)};
}

// The state shown: a kept "effective" reads its dates.
std::pair<std::string, std::string> cardState(const Card& card) {
    if (card.status == "used") {
        return {"used", "已核销"};
    }
    switch (validityAt(card.beginAt, card.endAt)) {
        case Validity::over:
            return {"expired", "已过期"};
        case Validity::notYet:
            return {"not_started", "未生效"};
        case Validity::valid:
            break;
    }
    return {"effective", "可使用"};
}

auto nullable(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json();
}

// `order_number` is null until a write-off has linked an order.
nlohmann::json cardJson(SimConnection& db, const Card& card) {
    nlohmann::json items = nlohmann::json::array();
    auto rows = db.prepare(
        "SELECT material_id, material_name, quantity FROM gift_card_items "
        "WHERE gift_card_id = ? ORDER BY id",
        card.id);
    while (rows.step()) {
        items.push_back({{"material_id", rows.integer(0)},
                         {"material_name", rows.text(1)},
                         {"quantity", rows.integer(2)}});
    }
    // The order its write-off placed, so the counter can find it in the history.
    auto order = db.prepare(
        "SELECT o.trade_no FROM gift_cards g JOIN orders o ON o.id = g.order_id WHERE g.id = ?",
        card.id);
    const nlohmann::json orderNumber =
        order.step() ? nlohmann::json(order.text(0)) : nlohmann::json();
    const auto [status, statusZh] = cardState(card);
    return {{"id", card.id},
            {"order_number", orderNumber},
            {"card_no", card.cardNo},
            {"status", status},
            {"status_zh", statusZh},
            {"template_name", nullable(card.templateName)},
            {"begin_at", nullable(card.beginAt)},
            {"end_at", nullable(card.endAt)},
            {"used_at", nullable(card.usedAt)},
            {"off_need_code", false},
            {"items", std::move(items)}};
}

nlohmann::json lookupCard(SimConnection& db, const SimCaller& caller, const std::string& cardNo) {
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    return cardJson(db, findCard(db, shopId, cardNo));
}

nlohmann::json writeOffCard(SimConnection& db, const SimCaller& caller, const std::string& cardNo) {
    const std::int64_t adminId = caller.adminId;
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    const Card card = findCard(db, shopId, cardNo);
    // The shown state is reused for the refusals, so a card past its end date is refused even
    // though it is kept as "effective".
    const std::string state = cardState(card).first;
    if (state == "used") {
        throw SimApiError::refused(42231, kCardUsed);
    }
    if (state == "expired") {
        throw SimApiError::refused(42232, "该礼品卡已过期");
    }
    if (state == "not_started") {
        throw SimApiError::refused(42233, "该礼品卡未生效");
    }
    std::vector<Line> lines;
    auto rows = db.prepare(
        "SELECT g.material_id, p.name, p.unit, g.quantity FROM gift_card_items g "
        "JOIN products p ON p.id = g.material_id WHERE g.gift_card_id = ? ORDER BY g.id",
        card.id);
    while (rows.step()) {
        // Card lines carry no amount, so the order totals 0 fen and `placeOrder` books no payment
        // for it.
        lines.push_back({rows.integer(0), rows.text(1), rows.text(2), rows.integer(3), 0});
    }
    const std::int64_t now = SimClock::nowMs();
    const std::int64_t orderId =
        placeOrder(db, caller, shopId, "LP", "gift_card", lines, 0, now).first;
    db.run(
        "UPDATE gift_cards SET status = 'used', order_id = ?, used_by = ?, used_at = ? "
        "WHERE id = ? AND status = 'effective'",
        orderId, adminId, SimClock::localDateTimeAt(now), card.id);
    if (db.changes() != 1) {
        throw SimApiError::refused(42231, kCardUsed);
    }
    // The card is read again after the update, so the reply shows it as used together with its new
    // order number.
    return cardJson(db, findCard(db, shopId, card.cardNo));
}

}  // namespace

// The handlers capture `context` by reference, so it must outlive the router.
void SimRedemptionRoutes::install(SimRouter& router, SimContext& context) {
    const std::string pos = kPos;

    // Lookups take their input from the query string, and a missing source means "internal".
    router.get(pos + "/vouchers/lookup", [&context](SimRequest& request) {
        const std::string code =
            checkedCode(request.query("voucher_code").value_or(""), "请输入券码");
        const std::string source = checkedSource(request.query("source").value_or("internal"));
        return SimReply(context.database.read(
            [&](SimConnection& db) { return lookupVoucher(db, request.caller(), source, code); }));
    });

    router.post(pos + "/vouchers/verify", [&context](SimRequest& request) {
        // Write-offs read their input from the request body. `request.text` is given the same
        // missing-code message as `checkedCode`.
        const std::string code =
            checkedCode(request.text("voucher_code", "请输入券码"), "请输入券码");
        const std::string source =
            checkedSource(request.optionalText("source", "券来源应为文本").value_or("internal"));
        // The write-off runs inside `SimIdempotency::once`. The throw on a lost race in
        // `verifyVoucher` is expected to undo the order placed before it within that unit of work.
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            return verifyVoucher(db, request.caller(), source, code);
        });
    });

    router.get(pos + "/gift_cards/lookup", [&context](SimRequest& request) {
        // Gift cards have no source, so the card number alone is matched within the shop.
        const std::string cardNo = checkedCode(request.query("card_no").value_or(""), "请输入卡号");
        return SimReply(context.database.read(
            [&](SimConnection& db) { return lookupCard(db, request.caller(), cardNo); }));
    });

    router.post(pos + "/gift_cards/write_off", [&context](SimRequest& request) {
        const std::string cardNo = checkedCode(request.text("card_no", "请输入卡号"), "请输入卡号");
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            return writeOffCard(db, request.caller(), cardNo);
        });
    });
}

}  // namespace sim
