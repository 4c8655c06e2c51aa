#pragma once

namespace sim {

class SimRouter;
struct SimContext;

// Every payment recorded for the shop, by method, day and number, with the money received.
class SimPayRecordRoutes {
public:
    static void install(SimRouter& router, SimContext& context);
};

}  // namespace sim
