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
    // The routes under /api/sim/ that play the outside world (a customer paying a QR code, a
    // payment channel failing payouts); off, they do not exist.
    bool testHooks = false;
    // Listening beyond this machine with a demo password is refused unless this is set.
    bool allowDefaultPasswords = false;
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
    // Oldest build that may keep running; a terminal below it must update (0: none).
    int appMinSupportedCode = 0;
    // A package file served at /downloads/<its name>; the feed gives its size and digests
    // and, without appDownloadUrl, its address on this simulator.
    std::string appFile;

    // Faults of the update routes, for tests of the terminal's handling of them.
    enum class AppFault {
        none,
        truncated,    // the download stops at 60 % of the package, every time, Range ignored
        wrongDigest,  // the feed's SHA-256 is not the package's (its MD5 is)
        slow,         // the download comes in small pieces with pauses between them
        download500,  // the download answers HTTP 500
        feed500,      // the feed answers HTTP 500
    };
    AppFault appFault = AppFault::none;
    // The pause between pieces of a slow download.
    std::chrono::milliseconds appSlowPause{100};
};

}  // namespace sim
