#pragma once

namespace sim {

class SimRouter;
struct SimContext;

// Sign-in, sign-out and the operator profile.
class SimSessionRoutes {
public:
    static void install(SimRouter& router, SimContext& context);
};

}  // namespace sim
