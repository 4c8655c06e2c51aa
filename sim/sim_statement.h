#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace sim {

class SimDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One prepared statement. Values only ever reach SQL through bind(), never through the text.
class SimStatement {
public:
    SimStatement(sqlite3* db, std::string_view sql);
    ~SimStatement();
    SimStatement(SimStatement&& other) noexcept;
    SimStatement& operator=(SimStatement&&) = delete;
    SimStatement(const SimStatement&) = delete;
    SimStatement& operator=(const SimStatement&) = delete;

    // Parameters are numbered from 1, as in SQLite.
    SimStatement& bind(int index, int value);
    SimStatement& bind(int index, std::int64_t value);
    SimStatement& bind(int index, double value);
    SimStatement& bind(int index, std::string_view value);
    SimStatement& bind(int index, std::nullptr_t);
    template <typename T>
    SimStatement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }

    // Advances to the next row; false once the statement has finished.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    // Columns are numbered from 0, as in SQLite.
    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    std::optional<std::int64_t> optionalInteger(int column) const;
    double real(int column) const;
    std::string text(int column) const;

private:
    sqlite3* _db;
    sqlite3_stmt* _stmt = nullptr;
};

}  // namespace sim
