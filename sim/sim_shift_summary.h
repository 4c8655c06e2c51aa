#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace sim {

class SimConnection;
struct SimDay;

// The reconciliation figures of a shift or of a shop's day (the terminal's PosShiftSummary),
// counted from the simulator's own orders and collection attempts in whole fen. What each
// figure means is written at the top of sim_shift_summary.cpp. Call SimPayments::settleDueInShop
// first, so decisions that fell due are in the books. All run inside the caller's transaction.
class SimShiftSummary {
public:
    static nlohmann::json ofShift(SimConnection& db, std::int64_t shiftId);

    // Every operator's orders of the shop placed that day, shift or not; no cash figures.
    static nlohmann::json ofDay(SimConnection& db, std::int64_t shopId, const SimDay& day);

    // What the till of a running shift should hold now.
    static std::int64_t cashExpectedFen(SimConnection& db, std::int64_t shiftId);

    // Cash handed back out of the till during the shift: the cash refunds paid out by the
    // operator of the shift while it ran (see SimRefunds).
    static std::int64_t cashRefundedFen(SimConnection& db, std::int64_t shiftId);
};

}  // namespace sim
