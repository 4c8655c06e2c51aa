#pragma once

namespace sim {

class SimRouter;
struct SimContext;

// The current shop's categories and products.
class SimCatalogRoutes {
public:
    static void install(SimRouter& router, SimContext& context);
};

}  // namespace sim
