#pragma once

namespace sim {

class SimRouter;
struct SimContext;

// Opening and closing the cashier's shift, the running shift's figures and the daily report.
class SimShiftRoutes {
public:
    static void install(SimRouter& router, SimContext& context);
};

}  // namespace sim
