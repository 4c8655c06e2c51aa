/*
 * Registers the shift routes under the mall prefix: the running shift, opening, closing and the
 * daily report. Amounts and notes are validated from the body before any transaction starts.
 * Opening and closing run through SimIdempotency::once inside a database transaction. The read
 * routes take a write transaction because each one first calls SimPayments::settleDueInShop, so
 * payments that fell due are recorded before the figures are counted.
 */
#include "sim_shift_routes.h"

#include "sim_api_error.h"
#include "sim_auth.h"
#include "sim_clock.h"
#include "sim_context.h"
#include "sim_database.h"
#include "sim_idempotency.h"
#include "sim_money.h"
#include "sim_payments.h"
#include "sim_permissions.h"
#include "sim_request.h"
#include "sim_router.h"
#include "sim_shift_summary.h"
#include "sim_shifts.h"
#include "sim_shops.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace sim {

namespace {

constexpr const char* kMall = "/api/merchant/mall/v1";
// Used both for an id that does not exist and for a shift of another shop.
constexpr const char* kNoSuchShift = "班次不存在";
// Far above any till, and within what a double holds to the fen.
constexpr double kMaxCashYuan = 100000000.0;
// Counted in UTF-8 characters, not bytes.
constexpr std::size_t kMaxNoteCharacters = 200;

// The refusals of one typed amount, in the words of the field the operator filled in.
struct CashField {
    // The JSON key to read. The other members are refusal messages, used by readCash in this
    // order: not a number, missing, negative, too large, not whole fen.
    const char* key;
    const char* missing;
    const char* notNumber;
    const char* negative;
    const char* notFen;
    const char* tooLarge;
};

constexpr CashField kOpeningCash{"opening_cash",           "请填写期初备用金",
                                 "期初备用金应为数字",     "期初备用金不能为负数",
                                 "期初备用金最多精确到分", "期初备用金金额过大"};
constexpr CashField kClosingCash{"closing_cash",       "请填写实点现金",       "实点现金应为数字",
                                 "实点现金不能为负数", "实点现金最多精确到分", "实点现金金额过大"};

// An amount of yuan sent as a JSON number, taken exactly: 12.345 is refused, never rounded.
std::int64_t readCash(const SimRequest& request, const CashField& field) {
    // notNumber is passed for a value that is present but not a number; an absent key gives none
    // and is refused as missing.
    const std::optional<double> yuan = request.optionalNumber(field.key, field.notNumber);
    if (!yuan) {
        throw SimApiError::unprocessable(field.missing);
    }
    // Negative is checked before the size and fen checks, so -0.001 is reported as negative.
    // Exactly 100000000 yuan passes, because only larger values are refused.
    if (*yuan < 0) {
        throw SimApiError::unprocessable(field.negative);
    }
    if (*yuan > kMaxCashYuan) {
        throw SimApiError::unprocessable(field.tooLarge);
    }
    const std::optional<std::int64_t> fen = SimMoney::fenOfNumber(*yuan);
    if (!fen) {
        throw SimApiError::unprocessable(field.notFen);
    }
    return *fen;
}

// An absent note and an empty note both become none, so an empty note is stored as NULL.
std::optional<std::string> readNotes(const SimRequest& request) {
    std::optional<std::string> notes = request.optionalText("notes", "备注应为文本");
    if (!notes || notes->empty()) {
        return std::nullopt;
    }
    std::size_t characters = 0;
    // Continuation bytes (10xxxxxx) are skipped, so each character counts once; a two-character
    // Chinese note of 6 bytes counts as 2.
    for (unsigned char c : *notes) {
        characters += (c & 0xC0U) != 0x80U ? 1 : 0;  // UTF-8 lead bytes
    }
    // 200 characters pass and 201 are refused.
    if (characters > kMaxNoteCharacters) {
        throw SimApiError::unprocessable("备注最多 200 字");
    }
    return notes;
}

// Settles due payments first, then finds the caller's open shift at the current mall shop and
// store. With no open shift it answers with has_active_shift false and a null shift and summary.
nlohmann::json currentState(SimConnection& db, const SimCaller& caller) {
    const std::int64_t adminId = caller.adminId;
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    SimPayments::settleDueInShop(db, shopId, SimClock::nowMs());
    const std::optional<std::int64_t> shiftId =
        SimShifts::running(db, adminId, shopId, SimShops::currentSubShop(db, caller, shopId));
    if (!shiftId) {
        return {{"has_active_shift", false}, {"shift", nullptr}, {"summary", nullptr}};
    }
    return {{"has_active_shift", true},
            {"shift", SimShifts::json(db, *shiftId)},
            {"summary", SimShiftSummary::ofShift(db, *shiftId)}};
}

// Allows one open shift per operator, shop and store (refusal 40907). Stores both the local
// date-time text and the millisecond stamp taken from the same instant, and returns the new row
// id.
std::int64_t openShift(SimConnection& db, const SimCaller& caller, std::int64_t openingFen,
                       const std::optional<std::string>& notes) {
    const std::int64_t adminId = caller.adminId;
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    const std::optional<std::int64_t> subShopId = SimShops::currentSubShop(db, caller, shopId);
    if (SimShifts::running(db, adminId, shopId, subShopId)) {
        throw SimApiError::refused(40907, "你在当前门店已有进行中的班次，请先交班");
    }
    const std::int64_t now = SimClock::nowMs();
    db.run(
        "INSERT INTO pos_shifts (shop_id, sub_shop_id, admin_id, status, opening_fen, notes, "
        "start_time, start_ms) VALUES (?, ?, ?, 'open', ?, ?, ?, ?)",
        shopId, subShopId, adminId, openingFen, notes, SimClock::localDateTimeAt(now), now);
    return db.lastInsertId();
}

// `lacksCloseOthers`: the label of the permission the caller lacks to close another
// operator's shift, none when the role holds it.
nlohmann::json closeShift(SimConnection& db, const SimCaller& caller, std::int64_t shiftId,
                          std::int64_t countedFen, const std::optional<std::string>& notes,
                          const std::optional<std::string>& lacksCloseOthers) {
    const std::int64_t adminId = caller.adminId;
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    {
        auto shift =
            db.prepare("SELECT shop_id, admin_id, status FROM pos_shifts WHERE id = ?", shiftId);
        // Another shop's shift is as unknown here as one that never was.
        if (!shift.step() || shift.integer(0) != shopId) {
            throw SimApiError::refused(40407, kNoSuchShift);
        }
        // The ownership test applies only to another operator's shift; closing one's own never
        // needs the permission.
        if (shift.integer(1) != adminId && lacksCloseOthers) {
            throw SimApiError(
                403, 403, "这是其他操作员的班次。" + SimPermissions::refusal(*lacksCloseOthers));
        }
        // Status is checked after shop and owner, so another operator's closed shift gets 403
        // rather than 40908.
        if (shift.text(2) != "open") {
            throw SimApiError::refused(40908, "该班次已交班");
        }
    }
    const std::int64_t now = SimClock::nowMs();
    // Settles with the same `now` that is stamped as the end time, so the expected cash includes
    // every payment decided up to closing.
    SimPayments::settleDueInShop(db, shopId, now);
    const std::int64_t expectedFen = SimShiftSummary::cashExpectedFen(db, shiftId);
    // The expected and difference figures are fixed here; ofShift reads them back for a closed
    // shift. For example, counted 50000 fen against expected 52000 stores -2000. The status =
    // 'open' condition leaves an already closed row untouched.
    db.run(
        "UPDATE pos_shifts SET status = 'closed', closing_fen = ?, expected_fen = ?, "
        "difference_fen = ?, closing_notes = ?, closed_by = ?, end_time = ?, end_ms = ? "
        "WHERE id = ? AND status = 'open'",
        countedFen, expectedFen, countedFen - expectedFen, notes, adminId,
        SimClock::localDateTimeAt(now), now, shiftId);
    return {{"shift", SimShifts::json(db, shiftId)},
            {"summary", SimShiftSummary::ofShift(db, shiftId)}};
}

// Lists the shop's shifts that started within the day's half-open millisecond range, ordered by
// start time and then id. The day summary is computed separately by SimShiftSummary::ofDay.
nlohmann::json dailyReport(SimConnection& db, const SimCaller& caller, const std::string& date,
                           const SimDay& day) {
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    SimPayments::settleDueInShop(db, shopId, SimClock::nowMs());
    std::vector<std::int64_t> ids;
    {
        auto rows = db.prepare(
            "SELECT id FROM pos_shifts WHERE shop_id = ? AND start_ms >= ? AND start_ms < ? "
            "ORDER BY start_ms, id",
            shopId, day.startMs, day.endMs);
        while (rows.step()) {
            ids.push_back(rows.integer(0));
        }
    }
    nlohmann::json shifts = nlohmann::json::array();
    for (std::int64_t id : ids) {
        shifts.push_back(SimShifts::json(db, id));
    }
    return {{"date", date},
            {"summary", SimShiftSummary::ofDay(db, shopId, day)},
            {"shifts", std::move(shifts)}};
}

}  // namespace

void SimShiftRoutes::install(SimRouter& router, SimContext& context) {
    const std::string shifts = std::string(kMall) + "/shift_records";

    // Reading the figures applies the collection decisions that fell due, hence a write.
    router.get(shifts + "/current", [&context](SimRequest& request) {
        return SimReply(context.database.write(
            [&](SimConnection& db) { return currentState(db, request.caller()); }));
    });

    router.post(shifts, [&context](SimRequest& request) {
        const std::int64_t openingFen = readCash(request, kOpeningCash);
        const std::optional<std::string> notes = readNotes(request);
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            const std::int64_t shiftId = openShift(db, request.caller(), openingFen, notes);
            return nlohmann::json{{"shift", SimShifts::json(db, shiftId)}};
        });
    });

    // At most 18 digits, so any matched id fits in an int64.
    router.post(shifts + "/(\\d{1,18})/close", [&context](SimRequest& request) {
        const std::int64_t shiftId = request.pathId();
        const std::int64_t countedFen = readCash(request, kClosingCash);
        const std::optional<std::string> notes = readNotes(request);
        // Asked before the transaction: the check reads the data file under its own lock.
        const std::optional<std::string> lacksCloseOthers =
            context.auth.missingPermission(request.caller(), SimPermissions::kCloseOthersShift);
        // Permission has already been resolved above; the closure only consults the value.
        return SimIdempotency::once(context.database, request, [&](SimConnection& db) {
            return closeShift(db, request.caller(), shiftId, countedFen, notes, lacksCloseOthers);
        });
    });

    router.get(std::string(kMall) + "/reports/daily", [&context](SimRequest& request) {
        const std::string date = request.query("date").value_or("");
        const std::optional<SimDay> day = SimClock::localDay(date);
        if (!day) {
            throw SimApiError::unprocessable("日期格式有误，应为 2025-03-07 这样的年-月-日");
        }
        // A write transaction is needed because dailyReport settles due payments first.
        return SimReply(context.database.write(
            [&](SimConnection& db) { return dailyReport(db, request.caller(), date, *day); }));
    });
}

}  // namespace sim
