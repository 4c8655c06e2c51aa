/*
 * Runs a multi-statement script one prepared statement at a time, with each tail starting the
 * next, and reports the connection's last row id and change count.
 */
#include "sim_connection.h"

#include <sqlite3.h>

namespace sim {

void SimConnection::script(std::string_view sql) {
    const char* cursor = sql.data();
    const char* end = sql.data() + sql.size();
    while (cursor < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(_db, cursor, static_cast<int>(end - cursor), &stmt, &tail) !=
            SQLITE_OK) {
            throw SimDatabaseError(std::string("prepare: ") + sqlite3_errmsg(_db));
        }
        if (stmt == nullptr) {  // only white space or comments were left
            break;
        }
        int rc = SQLITE_ROW;
        // Any rows a statement yields are stepped through and dropped; finalising before the check
        // leaves no statement open when an error is thrown.
        while (rc == SQLITE_ROW) {
            rc = sqlite3_step(stmt);
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) {
            throw SimDatabaseError(std::string("step: ") + sqlite3_errmsg(_db));
        }
        cursor = tail;
    }
}

std::int64_t SimConnection::lastInsertId() const {
    return sqlite3_last_insert_rowid(_db);
}

int SimConnection::changes() const {
    return sqlite3_changes(_db);
}

}  // namespace sim
