#pragma once

namespace sim {

class SimRouter;
struct SimContext;

// Placing an order from the cashier's cart.
class SimCheckoutRoutes {
public:
    static void install(SimRouter& router, SimContext& context);
};

}  // namespace sim
