#pragma once

#include "sim_connection.h"

#include <filesystem>
#include <mutex>
#include <type_traits>
#include <utility>

struct sqlite3;

namespace sim {

// The simulator's SQLite file. The HTTP server answers on many threads, so the one connection
// is handed out under a lock: one reader or writer at a time, and a write is one transaction.
// Neither read() nor write() may be called again from inside its own work.
class SimDatabase {
public:
    explicit SimDatabase(const std::filesystem::path& file);
    ~SimDatabase();
    SimDatabase(const SimDatabase&) = delete;
    SimDatabase& operator=(const SimDatabase&) = delete;

    // Deletes the file and the journal beside it.
    static void remove(const std::filesystem::path& file);

    template <typename Work>
    auto read(Work&& work) {
        std::lock_guard lock(_mutex);
        return std::forward<Work>(work)(_connection);
    }

    // Runs `work` in one transaction, committed when it returns and rolled back when it throws.
    template <typename Work>
    auto write(Work&& work) {
        std::lock_guard lock(_mutex);
        _connection.run("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(work(_connection))>) {
                std::forward<Work>(work)(_connection);
                _connection.run("COMMIT");
            } else {
                auto result = std::forward<Work>(work)(_connection);
                _connection.run("COMMIT");
                return result;
            }
        } catch (...) {
            _rollback();
            throw;
        }
    }

private:
    void _rollback() noexcept;

    sqlite3* _db = nullptr;
    SimConnection _connection{nullptr};
    std::mutex _mutex;
};

}  // namespace sim
