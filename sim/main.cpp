/*
 * Command-line entry of the merchant-service simulator. It fills sim::SimOptions from derived
 * defaults, two environment variables and the arguments. It then either runs the one-shot
 * settle-qr command against the data file, or starts a SimServer and keeps it running until SIGINT
 * or SIGTERM. Argument parsing stops at the first bad value and exits with status 2 after the
 * usage text, while failures at run time print the exception and exit with 1. settle-qr only
 * counts as a command in first position, directly followed by its order, and the options after it
 * are parsed the same way in both modes.
 */
#include "sim_clock.h"
#include "sim_database.h"
#include "sim_payments.h"
#include "sim_server.h"
#include "sim_statement.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Printed in full to stdout for --help, and to stderr after the message of each usage error.
constexpr const char* kUsage =
    "Usage: merchant-sim [--port N] [--bind ADDR] [--data DIR] [--reset] [--token-ttl SECONDS]\n"
    "       merchant-sim settle-qr ORDER [--data DIR]\n"
    "\n"
    "Runs the merchant-service simulator that the cashier terminal talks to.\n"
    "\n"
    "  --port N             port to listen on (default 8787; 0 picks a free one)\n"
    "  --bind ADDR          address to listen on (default 127.0.0.1)\n"
    "  --data DIR           folder of merchant-sim.db (default $XDG_DATA_HOME/merchant-sim\n"
    "                       or ~/.local/share/merchant-sim)\n"
    "  --reset              delete the data and seed the demo merchant again\n"
    "  --token-ttl SECONDS  lifetime of sign-in tokens (default 43200)\n"
    "  --quiet              do not log requests\n"
    "  --test-hooks         add the routes under /api/sim/ with which tests play the customer\n"
    "                       paying a QR code and a payment channel failing payouts\n"
    "  --allow-default-passwords  listen beyond this machine (--bind) even though an account\n"
    "                       still has a demo password\n"
    "  --scan-delay MS      how long a customer takes to confirm a payment code (6000)\n"
    "  --qr-delay MS        how long until a shown merchant QR code is paid (8000)\n"
    "  --app-version NAME[+CODE]  the version the update feed offers (none by default)\n"
    "  --app-url URL        where the offered version is downloaded\n"
    "  --app-file PATH      serve this package at /downloads/<name>; the feed gives its size,\n"
    "                       MD5 and SHA-256 and (without --app-url) its address here\n"
    "  --app-force          the offered version is a forced update\n"
    "  --app-min-code N     oldest build that may keep running (min_supported_version_code)\n"
    "  --app-changelog TEXT what changed in the offered version\n"
    "  --app-fault KIND     for tests: truncated, wrong-digest, slow, download-500, feed-500\n"
    "  --app-slow-pause MS  pause between pieces of a slow download (100)\n"
    "  --help               show this text\n"
    "\n"
    "settle-qr ORDER pays the merchant QR codes shown for ORDER (its id or trade number) at\n"
    "once, as if the customer had scanned them; the running simulator sees it on its next\n"
    "status call.\n"
    "\n"
    "Demo accounts are seeded on first start: admin (super-admin) and cashier. Their passwords\n"
    "come from MALLPOS_SIM_ADMIN_PASSWORD and MALLPOS_SIM_CASHIER_PASSWORD (defaults admin123\n"
    "and cashier123) and only apply when the data is seeded.\n";

// Written only by the signal handler and polled by the main loop; volatile sig_atomic_t is the
// kind of object a handler may write under the C and C++ standards.
volatile std::sig_atomic_t stopRequested = 0;

extern "C" void onStopSignal(int) {
    stopRequested = 1;
}

// An unset variable and an empty one are treated alike, so an exported but empty
// MALLPOS_SIM_ADMIN_PASSWORD keeps the fallback.
std::string environment(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// Tries XDG_DATA_HOME, then LOCALAPPDATA, then HOME/.local/share, and the first non-empty one
// wins; for example, XDG_DATA_HOME=/d gives /d/merchant-sim. With none of them set, the folder is
// relative to the working directory.
std::string defaultDataDir() {
    for (const char* base : {"XDG_DATA_HOME", "LOCALAPPDATA"}) {
        if (const char* value = std::getenv(base); value != nullptr && *value != '\0') {
            return (std::filesystem::path(value) / "merchant-sim").string();
        }
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return (std::filesystem::path(home) / ".local" / "share" / "merchant-sim").string();
    }
    return "merchant-sim-data";
}

// Accepts only a whole decimal integer in [min, max]. from_chars must consume every character, so
// "80x", "" and " 80" are refused, and so is any value that overflows long long. For example,
// parseNumber("65536", 0, 65535) fails on the range check.
std::optional<long long> parseNumber(std::string_view text, long long min, long long max) {
    long long value = 0;
    auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || rest != text.data() + text.size() || value < min ||
        value > max) {
        return std::nullopt;
    }
    return value;
}

// Status 2 marks bad arguments, apart from the 1 returned for failures at run time.
int usageError(const std::string& message) {
    std::fprintf(stderr, "merchant-sim: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

}  // namespace

// Pays the QR codes of one order in the data file, beside a running simulator or alone.
int settleQr(const sim::SimOptions& options, std::string_view order) {
    // The file name is fixed; only the folder comes from --data or the derived default.
    const std::filesystem::path file = std::filesystem::path(options.dataDir) / "merchant-sim.db";
    // Checked before the database is opened, so a wrong --data folder gets its own message.
    if (!std::filesystem::exists(file)) {
        std::fprintf(stderr, "merchant-sim: no data at %s (see --data)\n", file.string().c_str());
        return 1;
    }
    try {
        sim::SimDatabase database(file);
        // The lookup and the settling run inside one write call, so the order that was found is
        // the order that gets settled. The lambda returns -1 for an unknown order, and otherwise
        // the number that settleQrNow reports.
        const int settled = database.write([&](sim::SimConnection& db) {
            std::optional<std::int64_t> orderId = sim::SimPayments::findOrderId(db, order);
            if (!orderId) {
                return -1;
            }
            return sim::SimPayments::settleQrNow(db, *orderId, sim::SimClock::nowMs());
        });
        // Negative means no such order, zero means nothing is waiting, and positive means codes
        // were paid; only the last case exits with 0.
        if (settled < 0) {
            std::fprintf(stderr, "merchant-sim: no order %s\n", std::string(order).c_str());
            return 1;
        }
        if (settled == 0) {
            std::fprintf(stderr, "merchant-sim: order %s has no QR code waiting for payment\n",
                         std::string(order).c_str());
            return 1;
        }
        std::printf("paid %d QR code(s) of order %s\n", settled, std::string(order).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "merchant-sim: %s\n", e.what());
        return 1;
    }
}

// The data folder and the two demo passwords are set before the arguments are read, so --data
// replaces the derived folder. The passwords can only come from the environment or from the values
// SimOptions already holds.
int main(int argc, char** argv) {
    sim::SimOptions options;
    options.dataDir = defaultDataDir();
    options.adminPassword = environment("MALLPOS_SIM_ADMIN_PASSWORD", options.adminPassword);
    options.cashierPassword = environment("MALLPOS_SIM_CASHIER_PASSWORD", options.cashierPassword);
    // Request logging stays on unless --quiet appears.
    options.logRequests = true;

    std::optional<std::string_view> settleOrder;
    int first = 1;
    // Anywhere but first position, settle-qr falls through to the unknown-option error. Its order
    // is taken verbatim, so option parsing resumes at argv[3].
    if (argc > 1 && std::string_view(argv[1]) == "settle-qr") {
        if (argc < 3) {
            return usageError("settle-qr needs an order id or trade number");
        }
        settleOrder = argv[2];
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument as this option's value and advances i, so the loop skips over
        // it. At the end of argv it yields nullopt, and each option reports its own error. A value
        // may itself start with --: "--data --quiet" uses "--quiet" as the folder.
        auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= argc) {
                return std::nullopt;
            }
            return std::string_view(argv[++i]);
        };
        // Ends at once with status 0 and never starts the server or settles anything, even when
        // other valid options came before it.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--reset") {
            options.reset = true;
        } else if (arg == "--test-hooks") {
            options.testHooks = true;
        } else if (arg == "--allow-default-passwords") {
            options.allowDefaultPasswords = true;
        } else if (arg == "--quiet") {
            options.logRequests = false;
        } else if (arg == "--port") {
            auto text = value();
            // Port 0 is within range and is passed on as is.
            auto port = text ? parseNumber(*text, 0, 65535) : std::nullopt;
            if (!port) {
                return usageError("--port needs a number from 0 to 65535");
            }
            options.port = static_cast<int>(*port);
        } else if (arg == "--bind") {
            auto text = value();
            // An empty string counts as missing, so --bind "" is refused rather than passed on.
            if (!text || text->empty()) {
                return usageError("--bind needs an address");
            }
            options.bind = std::string(*text);
        } else if (arg == "--data") {
            auto text = value();
            if (!text || text->empty()) {
                return usageError("--data needs a folder");
            }
            options.dataDir = std::string(*text);
        } else if (arg == "--token-ttl") {
            auto text = value();
            // The upper bound is ten years in seconds, 10 × 365 × 24 × 3600 = 315,360,000.
            auto seconds = text ? parseNumber(*text, 0, 10LL * 365 * 24 * 3600) : std::nullopt;
            if (!seconds) {
                return usageError("--token-ttl needs a number of seconds");
            }
            options.tokenTtl = std::chrono::seconds(*seconds);
        } else if (arg == "--scan-delay" || arg == "--qr-delay") {
            auto text = value();
            // One branch serves both delays, each capped at one hour (3,600,000 ms); the option's
            // name picks which field receives the value.
            auto ms = text ? parseNumber(*text, 0, 3600LL * 1000) : std::nullopt;
            if (!ms) {
                return usageError(std::string(arg) + " needs a number of milliseconds");
            }
            (arg == "--scan-delay" ? options.scanPayDelay : options.qrPayDelay) =
                std::chrono::milliseconds(*ms);
        } else if (arg == "--app-version") {
            auto text = value();
            if (!text || text->empty()) {
                return usageError("--app-version needs a version such as 1.4.2+57");
            }
            // Splits at the first +. "1.4.2+57" gives name 1.4.2 and code 57, and "1.4.2" leaves
            // the code as it was. "1.4.2+" fails, because the empty text after + is not a number.
            const std::size_t plus = text->find('+');
            options.appVersionName = std::string(text->substr(0, plus));
            if (plus != std::string_view::npos) {
                // Capped at the largest 32-bit int, so the cast to int below keeps the value.
                auto code = parseNumber(text->substr(plus + 1), 0, 2147483647);
                if (!code) {
                    return usageError("--app-version needs a number after +");
                }
                options.appVersionCode = static_cast<int>(*code);
            }
        } else if (arg == "--app-url") {
            auto text = value();
            if (!text || text->empty()) {
                return usageError("--app-url needs an address");
            }
            options.appDownloadUrl = std::string(*text);
        } else if (arg == "--app-file") {
            auto text = value();
            // Only checks that the path names a regular file at the moment it is parsed.
            if (!text || text->empty() || !std::filesystem::is_regular_file(std::string(*text))) {
                return usageError("--app-file needs a readable file");
            }
            options.appFile = std::string(*text);
        } else if (arg == "--app-force") {
            options.appForceUpdate = true;
        } else if (arg == "--app-min-code") {
            auto text = value();
            auto code = text ? parseNumber(*text, 0, 2147483647) : std::nullopt;
            if (!code) {
                return usageError("--app-min-code needs a build number");
            }
            options.appMinSupportedCode = static_cast<int>(*code);
        } else if (arg == "--app-changelog") {
            auto text = value();
            // Unlike the other text options, an empty changelog is accepted; only a missing value
            // is an error.
            if (!text) {
                return usageError("--app-changelog needs a text");
            }
            options.appChangelog = std::string(*text);
        } else if (arg == "--app-fault") {
            using Fault = sim::SimOptions::AppFault;
            auto text = value();
            // A missing value becomes the empty string, which matches no kind and so gets the same
            // error as an unknown kind.
            const std::string kind = text ? std::string(*text) : std::string();
            if (kind == "truncated") {
                options.appFault = Fault::truncated;
            } else if (kind == "wrong-digest") {
                options.appFault = Fault::wrongDigest;
            } else if (kind == "slow") {
                options.appFault = Fault::slow;
            } else if (kind == "download-500") {
                options.appFault = Fault::download500;
            } else if (kind == "feed-500") {
                options.appFault = Fault::feed500;
            } else {
                return usageError(
                    "--app-fault needs truncated, wrong-digest, slow, download-500 "
                    "or feed-500");
            }
        } else if (arg == "--app-slow-pause") {
            auto text = value();
            // The pause between pieces is capped at one minute.
            auto ms = text ? parseNumber(*text, 0, 60000) : std::nullopt;
            if (!ms) {
                return usageError("--app-slow-pause needs a number of milliseconds");
            }
            options.appSlowPause = std::chrono::milliseconds(*ms);
        } else {
            // Anything else, including a stray positional argument, stops with status 2.
            return usageError("unknown option " + std::string(arg));
        }
    }
    // settle-qr returns before any signal handler or server is set up; it touches only the data
    // file.
    if (settleOrder) {
        return settleQr(options, *settleOrder);
    }

    // Installed before the server starts, so a stop request that arrives during start-up is
    // already in the flag when the loop below first checks it.
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);

    try {
        sim::SimServer server(options);
        server.start();
        // Flushed at once, so a process reading stdout through a pipe sees the address without
        // waiting for the buffer to fill.
        std::printf("merchant-sim listening on %s (data: %s)\n", server.listenUrl().c_str(),
                    server.databaseFile().string().c_str());
        std::fflush(stdout);
        // A signal handler may only set a flag; the main thread notices it and stops.
        while (stopRequested == 0) {
            // Polling every 100 ms bounds how long shutdown lags behind the signal.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        server.stop();
        std::printf("merchant-sim stopped\n");
    } catch (const sim::SimDatabaseError& e) {
        std::fprintf(stderr, "merchant-sim: %s\n(--reset replaces the data with a fresh seed)\n",
                     e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "merchant-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
