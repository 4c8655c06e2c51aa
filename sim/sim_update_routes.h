#pragma once

namespace sim {

class SimRouter;
struct SimContext;

// The update feed; open to anyone, as the terminal asks before signing in.
class SimUpdateRoutes {
public:
    static void install(SimRouter& router, SimContext& context);
};

}  // namespace sim
