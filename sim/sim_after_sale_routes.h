#pragma once

namespace sim {

class SimRouter;
struct SimContext;

// The shop's after-sale requests: listing them, approving (the money goes back at once) or
// rejecting one, and paying out again one whose payout failed.
class SimAfterSaleRoutes {
public:
    static void install(SimRouter& router, SimContext& context);
};

}  // namespace sim
