/*
 * Wraps one SQLite prepared statement. The constructor compiles the SQL, the bind overloads fill
 * its parameters, step walks the result rows, and the column readers read the current row. Every
 * failing SQLite call becomes a SimDatabaseError that carries SQLite's own message. The destructor
 * finalizes the handle, and a moved-from object holds null, which sqlite3_finalize accepts.
 */
#include "sim_statement.h"

#include <sqlite3.h>

namespace sim {

namespace {

// The message comes from sqlite3_errmsg on the connection, so this must be called right after the
// failing call, before another call replaces the error.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
    throw SimDatabaseError(std::string(what) + ": " + sqlite3_errmsg(db));
}

}  // namespace

// Only the first statement in sql is compiled. Any text after it is ignored because no tail
// pointer is kept.
SimStatement::SimStatement(sqlite3* db, std::string_view sql) : _db(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &_stmt, nullptr) !=
        SQLITE_OK) {
        fail(db, "prepare");
    }
    // SQL made only of whitespace or comments returns SQLITE_OK with a null handle, and that case
    // is refused here.
    if (_stmt == nullptr) {
        throw SimDatabaseError("prepare: empty statement");
    }
}

SimStatement::~SimStatement() {
    sqlite3_finalize(_stmt);
}

// The source is left with a null handle so that only one destructor finalizes the statement.
SimStatement::SimStatement(SimStatement&& other) noexcept : _db(other._db), _stmt(other._stmt) {
    other._stmt = nullptr;
}

SimStatement& SimStatement::bind(int index, int value) {
    return bind(index, static_cast<std::int64_t>(value));
}

SimStatement& SimStatement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(_stmt, index, value) != SQLITE_OK) {
        fail(_db, "bind");
    }
    return *this;
}

SimStatement& SimStatement::bind(int index, double value) {
    if (sqlite3_bind_double(_stmt, index, value) != SQLITE_OK) {
        fail(_db, "bind");
    }
    return *this;
}

SimStatement& SimStatement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed string need not outlive the
    // call.
    if (sqlite3_bind_text64(_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK) {
        fail(_db, "bind");
    }
    return *this;
}

SimStatement& SimStatement::bind(int index, std::nullptr_t) {
    if (sqlite3_bind_null(_stmt, index) != SQLITE_OK) {
        fail(_db, "bind");
    }
    return *this;
}

bool SimStatement::step() {
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // Any other result code, such as a constraint failure or SQLITE_BUSY, throws.
    fail(_db, "step");
}

void SimStatement::run() {
    // Steps until done and discards any rows the statement returns.
    while (step()) {
    }
}

bool SimStatement::isNull(int column) const {
    return sqlite3_column_type(_stmt, column) == SQLITE_NULL;
}

std::int64_t SimStatement::integer(int column) const {
    return sqlite3_column_int64(_stmt, column);
}

std::optional<std::int64_t> SimStatement::optionalInteger(int column) const {
    if (isNull(column)) {
        return std::nullopt;
    }
    return integer(column);
}

double SimStatement::real(int column) const {
    return sqlite3_column_double(_stmt, column);
}

std::string SimStatement::text(int column) const {
    const auto* bytes = sqlite3_column_text(_stmt, column);
    // A NULL column yields an empty string, so NULL and '' read the same here; use isNull to tell
    // them apart.
    if (bytes == nullptr) {
        return {};
    }
    // The length comes from sqlite3_column_bytes, called after the text, so it matches the UTF-8
    // bytes and keeps any embedded NUL bytes.
    return {reinterpret_cast<const char*>(bytes),
            static_cast<std::size_t>(sqlite3_column_bytes(_stmt, column))};
}

}  // namespace sim
