#pragma once

namespace sim {

class SimRouter;
struct SimContext;

// Member search, the member record and the points reckoning.
class SimMemberRoutes {
public:
    static void install(SimRouter& router, SimContext& context);
};

}  // namespace sim
