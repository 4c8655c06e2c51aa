#include "sim_server.h"

#include "sim_after_sale_routes.h"
#include "sim_asset_routes.h"
#include "sim_auth.h"
#include "sim_catalog_routes.h"
#include "sim_checkout_routes.h"
#include "sim_compression.h"
#include "sim_context.h"
#include "sim_crypto.h"
#include "sim_database.h"
#include "sim_hold_routes.h"
#include "sim_http_server.h"
#include "sim_member_routes.h"
#include "sim_order_history_routes.h"
#include "sim_pay_record_routes.h"
#include "sim_pay_routes.h"
#include "sim_redemption_routes.h"
#include "sim_refund_routes.h"
#include "sim_router.h"
#include "sim_schema.h"
#include "sim_session_routes.h"
#include "sim_shift_routes.h"
#include "sim_shop_routes.h"
#include "sim_stored_value_routes.h"
#include "sim_update_routes.h"

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sim {

namespace {

// Enough for every till of a busy shop and the tests' twenty at once.
constexpr std::size_t kServerThreads = 48;

std::filesystem::path databasePath(const SimOptions& options) {
    if (options.dataDir.empty()) {
        throw std::invalid_argument("merchant-sim needs a data folder");
    }
    return std::filesystem::path(options.dataDir) / "merchant-sim.db";
}

std::filesystem::path prepareFile(const SimOptions& options) {
    SimCrypto::init();
    std::filesystem::path file = databasePath(options);
    if (options.reset) {
        SimDatabase::remove(file);
    }
    return file;
}

bool isLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::string urlHost(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Whether an account still signs in with a demo password: what anyone who has read the README
// could use from the network. The accounts are checked rather than the options, since the
// passwords only apply when a data file is seeded.
bool demoPasswordsInUse(SimDatabase& database) {
    const std::vector<std::string> hashes = database.read([](SimConnection& db) {
        std::vector<std::string> found;
        auto rows = db.prepare("SELECT password_hash FROM admins");
        while (rows.step()) {
            found.push_back(rows.text(0));
        }
        return found;
    });
    const SimOptions defaults;
    for (const std::string& hash : hashes) {
        for (const std::string& password : {defaults.adminPassword, defaults.cashierPassword}) {
            if (SimCrypto::verifyPassword(hash, password)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

struct SimServer::Impl {
    explicit Impl(SimOptions simOptions)
        : options(std::move(simOptions)),
          database(prepareFile(options)),
          auth(database, options.tokenTtl, options.clock),
          context{database, auth, options},
          router(http, auth, options.testHooks) {
        SimSchema::upgrade(database, options);
        // Clients such as Qt keep idle connections open; a short keep-alive lets stop()
        // return promptly instead of waiting for them.
        http.set_keep_alive_timeout(1);
        // One thread per open connection: a shop's tills each keep one, and with the library's
        // eight a ninth till waited behind the others' keep-alive until its request timed out.
        http.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
        http.set_pre_routing_handler(SimCompression::takeAcceptedEncodings);
        http.set_post_routing_handler(SimCompression::apply);
        if (options.logRequests) {
            http.set_logger([](const httplib::Request& request, const httplib::Response& response) {
                std::fprintf(stderr, "%s %s %d\n", request.method.c_str(), request.path.c_str(),
                             response.status);
            });
        }
        SimSessionRoutes::install(router, context);
        SimShopRoutes::install(router, context);
        SimCatalogRoutes::install(router, context);
        SimMemberRoutes::install(router, context);
        SimCheckoutRoutes::install(router, context);
        SimHoldRoutes::install(router, context);
        SimPayRoutes::install(router, context);
        SimShiftRoutes::install(router, context);
        SimOrderHistoryRoutes::install(router, context);
        SimPayRecordRoutes::install(router, context);
        SimAfterSaleRoutes::install(router, context);
        SimRefundRoutes::install(router, context);
        SimUpdateRoutes::install(router, context);
        SimStoredValueRoutes::install(router, context);
        SimRedemptionRoutes::install(router, context);
        SimAssetRoutes::install(http, context);
        // The terminal's reachability probe: a small answer to anyone, no token asked.
        http.Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"service":"merchant-sim","status":"ok"})",
                                 "application/json");
        });
        SimUpdateRoutes::installDownload(http, context);
    }

    SimOptions options;
    SimDatabase database;
    SimAuth auth;
    SimContext context;
    SimHttpServer http;
    SimRouter router;
    std::thread listener;
    std::atomic<bool> listenEnded{false};
    int port = 0;
    bool started = false;
};

SimServer::SimServer(SimOptions options) : _impl(std::make_unique<Impl>(std::move(options))) {}

SimServer::~SimServer() {
    stop();
}

int SimServer::start() {
    Impl& impl = *_impl;
    if (impl.started) {
        throw std::logic_error("SimServer::start called twice");
    }
    const std::string& host = impl.options.bind;
    if (!isLoopback(host) && !impl.options.allowDefaultPasswords &&
        demoPasswordsInUse(impl.database)) {
        throw std::runtime_error(
            "refusing to listen on " + host +
            ": an account still has a demo password (admin123 or cashier123), which anyone on "
            "the network could sign in with. Seed fresh data (--reset) with "
            "MALLPOS_SIM_ADMIN_PASSWORD and MALLPOS_SIM_CASHIER_PASSWORD set, or pass "
            "--allow-default-passwords");
    }
    if (impl.options.port == 0) {
        impl.port = impl.http.bind_to_any_port(host);
        if (impl.port < 0) {
            throw std::runtime_error("cannot listen on " + host);
        }
    } else {
        if (!impl.http.bind_to_port(host, impl.options.port)) {
            throw std::runtime_error("cannot listen on " + host + ":" +
                                     std::to_string(impl.options.port));
        }
        impl.port = impl.options.port;
    }
    impl.started = true;
    impl.listener = std::thread([&impl] {
        impl.http.listen_after_bind();
        impl.listenEnded = true;
    });
    // stop() only reaches a server that already runs; wait for that so an early stop()
    // cannot be lost and leave the thread listening forever.
    while (!impl.http.is_running() && !impl.listenEnded) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return impl.port;
}

void SimServer::stop() {
    Impl& impl = *_impl;
    if (impl.listener.joinable()) {
        impl.http.stop();
        impl.listener.join();
    }
}

int SimServer::port() const {
    return _impl->port;
}

std::string SimServer::baseUrl() const {
    std::string host = _impl->options.bind;
    if (host == "0.0.0.0" || host.empty()) {
        host = "127.0.0.1";
    } else if (host == "::") {
        host = "[::1]";
    } else if (host.find(':') != std::string::npos) {
        host = "[" + host + "]";
    }
    return "http://" + host + ":" + std::to_string(_impl->port);
}

std::string SimServer::listenUrl() const {
    return "http://" + urlHost(_impl->options.bind) + ":" + std::to_string(_impl->port);
}

SimHashCounts SimServer::passwordHashes() const {
    return _impl->auth.hashCounts();
}

std::filesystem::path SimServer::databaseFile() const {
    return databasePath(_impl->options);
}

}  // namespace sim
