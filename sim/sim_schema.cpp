#include "sim_schema.h"

#include "sim_database.h"
#include "sim_seed.h"

#include <array>
#include <string>

namespace sim {

namespace {

struct SchemaStep {
    const char* tables;
    void (*seed)(SimConnection&, const SimOptions&);
};

constexpr const char* kAccountTables = R"sql(
CREATE TABLE shops (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    business_modules TEXT NOT NULL  -- JSON array of module codes, "mall" among them or not
);
CREATE TABLE permissions (
    code TEXT PRIMARY KEY,  -- "{module}.{action}"
    label TEXT NOT NULL
);
CREATE TABLE roles (
    id INTEGER PRIMARY KEY,
    code TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    is_super INTEGER NOT NULL DEFAULT 0  -- a super role holds every permission
);
CREATE TABLE role_permissions (
    role_id INTEGER NOT NULL REFERENCES roles(id) ON DELETE CASCADE,
    permission TEXT NOT NULL REFERENCES permissions(code) ON DELETE CASCADE,
    PRIMARY KEY (role_id, permission)
);
CREATE TABLE admins (
    id INTEGER PRIMARY KEY,
    username TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    name TEXT NOT NULL,
    nickname TEXT NOT NULL,
    role_id INTEGER NOT NULL REFERENCES roles(id),
    current_shop_id INTEGER REFERENCES shops(id)
);
CREATE TABLE admin_shops (
    admin_id INTEGER NOT NULL REFERENCES admins(id) ON DELETE CASCADE,
    shop_id INTEGER NOT NULL REFERENCES shops(id) ON DELETE CASCADE,
    PRIMARY KEY (admin_id, shop_id)
);
CREATE TABLE sessions (
    token_digest TEXT PRIMARY KEY,  -- the token itself is never stored
    admin_id INTEGER NOT NULL REFERENCES admins(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,  -- milliseconds since the epoch
    expires_at INTEGER NOT NULL
);
CREATE INDEX sessions_by_expiry ON sessions(expires_at);
)sql";

// Index i holds the step that takes a file from version i to version i + 1.
const std::array<SchemaStep, 1> kSteps{{
    {kAccountTables, &SimSeed::accounts},
}};

}  // namespace

int SimSchema::latestVersion() {
    return static_cast<int>(kSteps.size());
}

int SimSchema::version(SimDatabase& database) {
    return database.read([](SimConnection& db) -> int {
        auto exists =
            db.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'sim_meta'");
        if (!exists.step()) {
            return 0;
        }
        auto row = db.prepare("SELECT value FROM sim_meta WHERE key = ?", "schema_version");
        return row.step() ? static_cast<int>(row.integer(0)) : 0;
    });
}

void SimSchema::upgrade(SimDatabase& database, const SimOptions& options) {
    const int current = version(database);
    if (current > latestVersion()) {
        throw SimDatabaseError("the data file was written by a newer merchant-sim (version " +
                               std::to_string(current) + "); start with --reset");
    }
    for (int next = current; next < latestVersion(); ++next) {
        const SchemaStep& step = kSteps.at(static_cast<std::size_t>(next));
        database.write([&](SimConnection& db) {
            db.script("CREATE TABLE IF NOT EXISTS sim_meta (key TEXT PRIMARY KEY, value INTEGER)");
            db.script(step.tables);
            step.seed(db, options);
            db.run(
                "INSERT INTO sim_meta (key, value) VALUES (?, ?) "
                "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                "schema_version", next + 1);
        });
    }
}

}  // namespace sim
