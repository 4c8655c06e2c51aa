#pragma once

#include <cstdint>
#include <optional>

namespace sim {

class SimConnection;

// The shop and store an operator works for; every sale call acts on them.
class SimShops {
public:
    // The operator's current shop; refused when none is chosen or it has no mall.
    static std::int64_t currentMallShop(SimConnection& db, std::int64_t adminId);

    // The operator's current store within the shop, if one is chosen.
    static std::optional<std::int64_t> currentSubShop(SimConnection& db, std::int64_t adminId,
                                                      std::int64_t shopId);
};

}  // namespace sim
