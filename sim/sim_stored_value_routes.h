#pragma once

namespace sim {

class SimRouter;
struct SimContext;

// Member cards and balance recharges at the counter: the shop's card levels and recharge
// plans, selling one, its status while the customer pays, and giving a waiting one up.
class SimStoredValueRoutes {
public:
    static void install(SimRouter& router, SimContext& context);
};

}  // namespace sim
