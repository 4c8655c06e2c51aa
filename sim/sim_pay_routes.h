#pragma once

namespace sim {

class SimRouter;
struct SimContext;

// Collecting an order: the customer's payment code, the merchant QR code, manual booking,
// and the settle call that plays the customer of a QR code at once.
class SimPayRoutes {
public:
    static void install(SimRouter& router, SimContext& context);
};

}  // namespace sim
