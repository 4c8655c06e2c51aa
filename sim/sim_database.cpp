#include "sim_database.h"

#include <sqlite3.h>

namespace sim {

SimDatabase::SimDatabase(const std::filesystem::path& file) {
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path());
    }
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(file.string().c_str(), &_db, flags, nullptr) != SQLITE_OK) {
        std::string message = _db != nullptr ? sqlite3_errmsg(_db) : "out of memory";
        sqlite3_close(_db);
        throw SimDatabaseError("cannot open " + file.string() + ": " + message);
    }
    _connection = SimConnection(_db);
    try {
        sqlite3_busy_timeout(_db, 5000);
        _connection.run("PRAGMA foreign_keys = ON");
        // Fails here, not on the first request, when the file is not a database.
        _connection.prepare("SELECT count(*) FROM sqlite_schema").run();
    } catch (const SimDatabaseError& e) {
        sqlite3_close(_db);
        throw SimDatabaseError("cannot read " + file.string() + ": " + e.what());
    } catch (...) {
        sqlite3_close(_db);
        throw;
    }
}

SimDatabase::~SimDatabase() {
    sqlite3_close(_db);
}

void SimDatabase::remove(const std::filesystem::path& file) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::filesystem::remove(file.string() + suffix);
    }
}

void SimDatabase::_rollback() noexcept {
    if (sqlite3_get_autocommit(_db) == 0) {
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

}  // namespace sim
