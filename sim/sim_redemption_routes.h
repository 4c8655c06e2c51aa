#pragma once

namespace sim {

class SimRouter;
struct SimContext;

// Vouchers of the shop, of Meituan and of Douyin, and gift cards, written off at the counter:
// looking one up, and writing it off, which marks it used and creates its order in one
// transaction, exactly once however many terminals try.
class SimRedemptionRoutes {
public:
    static void install(SimRouter& router, SimContext& context);
};

}  // namespace sim
