/*
 * Looks up and renders till shifts from pos_shifts. running finds an operator's open shift at a
 * shop and store. runningHere resolves the shop and store from the sign-in first and then calls
 * running. json reads one shift joined to its operator and turns NULL columns into JSON null, with
 * amounts in yuan.
 */
#include "sim_shifts.h"

#include "sim_auth.h"
#include "sim_connection.h"
#include "sim_money.h"
#include "sim_shops.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace sim {

namespace {

// A NULL column becomes JSON null instead of text.
nlohmann::json optionalText(const SimStatement& row, int column) {
    return row.isNull(column) ? nlohmann::json() : nlohmann::json(row.text(column));
}

// A NULL amount, such as a closing cash not yet counted, becomes null; otherwise the fen are
// converted to yuan.
nlohmann::json optionalYuan(const SimStatement& row, int column) {
    return row.isNull(column) ? nlohmann::json()
                              : nlohmann::json(SimMoney::yuan(row.integer(column)));
}

}  // namespace

std::optional<std::int64_t> SimShifts::running(SimConnection& db, std::int64_t adminId,
                                               std::int64_t shopId,
                                               std::optional<std::int64_t> subShopId) {
    // `IS ?` makes a NULL store match NULL, so the shop-without-store place has its own shift; `=`
    // would never match NULL.
    auto row = db.prepare(
        "SELECT id FROM pos_shifts WHERE admin_id = ? AND shop_id = ? AND sub_shop_id IS ? "
        "AND status = 'open'",
        adminId, shopId, subShopId);
    if (!row.step()) {
        return std::nullopt;
    }
    return row.integer(0);
}

std::optional<std::int64_t> SimShifts::runningHere(SimConnection& db, const SimCaller& caller) {
    const std::int64_t shopId = SimShops::currentMallShop(db, caller);
    return running(db, caller.adminId, shopId, SimShops::currentSubShop(db, caller, shopId));
}

nlohmann::json SimShifts::json(SimConnection& db, std::int64_t shiftId) {
    auto row = db.prepare(
        "SELECT s.id, s.status, s.admin_id, a.name, s.sub_shop_id, s.start_time, s.end_time, "
        "s.opening_fen, s.closing_fen, s.difference_fen, s.notes, s.closing_notes "
        "FROM pos_shifts s JOIN admins a ON a.id = s.admin_id WHERE s.id = ?",
        shiftId);
    // Callers pass ids they have just read or inserted in the same transaction, so a missing row
    // is a logic error, not a client refusal.
    if (!row.step()) {
        throw std::logic_error("SimShifts::json of a shift that does not exist");
    }
    // opening_cash is always present; the closing figures, end time and notes stay null until they
    // are written.
    return {{"id", row.integer(0)},
            {"status", row.text(1)},
            {"admin_id", row.integer(2)},
            {"admin_name", row.text(3)},
            {"sub_shop_id", row.isNull(4) ? nlohmann::json() : nlohmann::json(row.integer(4))},
            {"start_time", row.text(5)},
            {"end_time", optionalText(row, 6)},
            {"opening_cash", SimMoney::yuan(row.integer(7))},
            {"closing_cash", optionalYuan(row, 8)},
            {"cash_difference", optionalYuan(row, 9)},
            {"notes", optionalText(row, 10)},
            {"closing_notes", optionalText(row, 11)}};
}

}  // namespace sim
