#pragma once

namespace sim {

class SimConnection;
struct SimOptions;

// The demo merchant written into a fresh data file, one function per schema step.
class SimSeed {
public:
    // Shops, permissions, roles and the two operator accounts:
    //   "admin"   店长, super-admin of every shop, password SimOptions::adminPassword;
    //   "cashier" 收银员小王, cashier role of shops 1 and 2, password SimOptions::cashierPassword.
    static void accounts(SimConnection& db, const SimOptions& options);

    // Shop features, stores, categories, products and members of the sale (see README).
    static void sale(SimConnection& db, const SimOptions& options);

    // The five local days before the seeding day: counter and online orders of shops 1 and 2
    // with their payments (see README). Fresh files only.
    static void history(SimConnection& db, const SimOptions& options);

    // After-sale requests of shop 1 for seeded orders: three waiting for approval (paid back
    // by WeChat, balance and cash), one approved whose WeChat payout failed, one approved and
    // paid back, one rejected (see README). Fresh files only.
    static void refunds(SimConnection& db, const SimOptions& options);

    // Member-card levels and recharge plans of shops 1 and 2, and shop 1's limits of a typed
    // recharge amount (see README). Older files too: they are the shops' offer, not history.
    static void storedValue(SimConnection& db, const SimOptions& options);
    // Vouchers of shop 1 from the three sources and its gift cards in every state (see
    // README).
    static void redemption(SimConnection& db, const SimOptions& options);
};

}  // namespace sim
