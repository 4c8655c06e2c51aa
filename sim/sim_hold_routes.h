#pragma once

#include <cstdint>
#include <map>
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

    // The unit price each product of the hold was parked at, by product id (the first item
    // of a product when it was held twice). A resumed line is charged this, as the terminal
    // charges it: no member price and no later catalogue price apply to it.
    static std::map<std::int64_t, std::int64_t> heldFees(SimConnection& db, std::int64_t holdId);

    // Marks an open hold as paid by the order; the caller runs it in the order's transaction.
    static void close(SimConnection& db, std::int64_t holdId, std::int64_t orderId,
                      std::int64_t nowMs);
};

}  // namespace sim
