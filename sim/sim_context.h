#pragma once

namespace sim {

class SimAuth;
class SimDatabase;
struct SimOptions;

// What route handlers share: the data file, the sign-in service and the options.
struct SimContext {
    SimDatabase& database;
    SimAuth& auth;
    const SimOptions& options;
};

}  // namespace sim
