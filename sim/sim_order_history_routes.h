#pragma once

namespace sim {

class SimRouter;
struct SimContext;

// The shop's past orders by day and search word, and reprinting a counter order's receipt.
class SimOrderHistoryRoutes {
public:
    static void install(SimRouter& router, SimContext& context);
};

}  // namespace sim
