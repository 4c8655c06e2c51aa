#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace sim {

class SimConnection;
struct SimCaller;

// Cash-till shifts. An operator opens one at a shop and store with the float in the till and
// closes it by counting the till. While it runs, the orders the operator places there and the
// collections the operator starts there carry its id; SimShiftSummary counts its figures from
// them. All operations run inside the caller's transaction.
class SimShifts {
public:
    // The shift the operator is running at that shop and store (store none is a place of its
    // own); none when no shift runs there.
    static std::optional<std::int64_t> running(SimConnection& db, std::int64_t adminId,
                                               std::int64_t shopId,
                                               std::optional<std::int64_t> subShopId);

    // The same at the sign-in's current shop and store; refused like every sale call when
    // the operator has no mall shop chosen.
    static std::optional<std::int64_t> runningHere(SimConnection& db, const SimCaller& caller);

    // The shift as the terminal reads it: id, status, operator, local start and end times and
    // the cash typed and found, in yuan.
    static nlohmann::json json(SimConnection& db, std::int64_t shiftId);
};

}  // namespace sim
