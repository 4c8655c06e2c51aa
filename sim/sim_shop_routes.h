#pragma once

namespace sim {

class SimRouter;
struct SimContext;

// The shops and stores of the signed-in operator, switching them, and the shop's features.
class SimShopRoutes {
public:
    static void install(SimRouter& router, SimContext& context);
};

}  // namespace sim
