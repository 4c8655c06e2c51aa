#pragma once

#include <cstdint>
#include <optional>

namespace sim {

class SimConnection;
struct SimCaller;

// The shop and store a sign-in works for; every sale call acts on them. Each sign-in keeps its
// own, so two tills signed in to one account never move each other.
class SimShops {
public:
    // The sign-in's current shop; refused when none is chosen or it has no mall.
    static std::int64_t currentMallShop(SimConnection& db, const SimCaller& caller);

    // The sign-in's current store within the shop, if one is chosen.
    static std::optional<std::int64_t> currentSubShop(SimConnection& db, const SimCaller& caller,
                                                      std::int64_t shopId);

    // Moves the sign-in to the shop, at the store the account last chose there; the account
    // starts its next sign-in there.
    static void switchShop(SimConnection& db, const SimCaller& caller, std::int64_t shopId);

    // Moves the sign-in to the store of its current shop; the account remembers it.
    static void switchSubShop(SimConnection& db, const SimCaller& caller, std::int64_t shopId,
                              std::int64_t subShopId);
};

}  // namespace sim
