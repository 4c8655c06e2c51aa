#pragma once

#include "sim_auth.h"
#include "sim_options.h"

#include <filesystem>
#include <memory>
#include <string>

namespace sim {

// The merchant-service simulator: a real HTTP server over a real SQLite file, usable
// in-process by tests and wrapped by the merchant-sim executable.
//
//   sim::SimServer server({.port = 0, .dataDir = dir});
//   int port = server.start();  // answers on server.baseUrl() until stop()
class SimServer {
public:
    // Opens (or with `reset`, recreates) the data file and brings it to the current schema,
    // seeding a fresh file. Throws when the file cannot be opened or is not a database.
    explicit SimServer(SimOptions options);
    ~SimServer();  // stops
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Binds, starts answering on a background thread and returns the bound port. Throws
    // std::runtime_error when the address cannot be bound, or when it reaches beyond this
    // machine while an account still has a demo password and allowDefaultPasswords is not
    // set. A server starts only once.
    int start();
    // Stops listening and waits for the requests in progress; idle keep-alive connections are
    // dropped within a second.
    void stop();

    int port() const;
    // "http://{host}:{port}" reachable from this machine.
    std::string baseUrl() const;
    // "http://{bind address}:{port}": where it listens, e.g. http://0.0.0.0:8787.
    std::string listenUrl() const;
    std::filesystem::path databaseFile() const;
    // How many password hashes sign-ins have computed, and the most at once.
    SimHashCounts passwordHashes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace sim
