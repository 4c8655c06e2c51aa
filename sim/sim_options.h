#pragma once

#include "sim_clock.h"

#include <chrono>
#include <string>

namespace sim {

// How one simulator instance runs. The demo passwords only matter when a fresh data file is
// seeded; an existing file keeps the accounts it already has.
struct SimOptions {
    std::string bind = "127.0.0.1";
    int port = 8787;      // 0 picks any free port
    std::string dataDir;  // folder of the SQLite file "merchant-sim.db"; created when missing
    bool reset = false;   // drop the data file and seed a fresh one
    std::string adminPassword = "admin123";
    std::string cashierPassword = "cashier123";
    // Lifetime of a sign-in token; zero issues tokens that are already expired, which lets
    // tests reach the expiry path without sleeping.
    std::chrono::seconds tokenTtl{12 * 3600};
    bool logRequests = false;  // one line per request (method, path, status) on stderr
    // The time sign-ins, their throttling and token expiry go by; empty: the wall clock.
    SimTimeSource clock;

    // Simulated payment providers. A payment code of the "customer still paying" kinds is
    // decided this long after it was read; a merchant QR code is paid by the simulated
    // customer this long after it was shown (or at once through the settle route or the
    // "settle-qr" command).
    std::chrono::milliseconds scanPayDelay{6000};
    std::chrono::milliseconds qrPayDelay{8000};

    // The version the update feed offers; an empty name offers none.
    std::string appVersionName;
    int appVersionCode = 0;
    std::string appDownloadUrl;
    std::string appChangelog;
    bool appForceUpdate = false;
};

}  // namespace sim
