#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

class SimConnection;
class SimRouter;
struct SimContext;

// Carts parked by the cashier, kept per shop and store until they are paid or voided.
class SimHoldRoutes {
public:
    static void install(SimRouter& router, SimContext& context);

    // Checks that the hold is open in the operator's shop and store, and gives its trade
    // number, which the order that pays it carries on. Refuses anything else.
    static std::string openTradeNo(SimConnection& db, std::int64_t holdId, std::int64_t shopId,
                                   std::optional<std::int64_t> subShopId);

    // Marks an open hold as paid by the order; the caller runs it in the order's transaction.
    static void close(SimConnection& db, std::int64_t holdId, std::int64_t orderId,
                      std::int64_t nowMs);
};

}  // namespace sim
