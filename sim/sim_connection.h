#pragma once

#include "sim_statement.h"

#include <cstdint>
#include <string_view>

struct sqlite3;

namespace sim {

// The open SQLite connection as seen by code that holds the database lock (see SimDatabase).
class SimConnection {
public:
    explicit SimConnection(sqlite3* db) : _db(db) {}

    // Prepares `sql` and binds `args` to its parameters 1..N in order.
    template <typename... Args>
    SimStatement prepare(std::string_view sql, const Args&... args) {
        SimStatement statement(_db, sql);
        int index = 0;
        (statement.bind(++index, args), ...);
        return statement;
    }

    // Runs one statement that returns no rows.
    template <typename... Args>
    void run(std::string_view sql, const Args&... args) {
        prepare(sql, args...).run();
    }

    // Runs a fixed script of several statements (schema definitions); takes no parameters.
    void script(std::string_view sql);

    std::int64_t lastInsertId() const;
    int changes() const;

private:
    sqlite3* _db;
};

}  // namespace sim
