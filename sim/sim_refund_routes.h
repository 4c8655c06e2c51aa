#pragma once

namespace sim {

class SimRouter;
struct SimContext;

// Refunds at the counter: the payments that may be refunded in the operator's scope, issuing
// a refund of one, paying out again one that failed, and the simulated channel's failures.
class SimRefundRoutes {
public:
    static void install(SimRouter& router, SimContext& context);
};

}  // namespace sim
