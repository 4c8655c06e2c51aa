#include "sim_database.h"

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sim {

namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 3> kJournalSuffixes = {"-journal", "-wal", "-shm"};
constexpr fs::perms kOwnerFile = fs::perms::owner_read | fs::perms::owner_write;

// The file holds password hashes and members' phone numbers: its folder, when the simulator
// makes it, and the file itself are for the owner alone. A folder that already existed is the
// user's own choice (it may be their home) and keeps its mode.
void createFolder(const fs::path& folder) {
    if (folder.empty() || fs::exists(folder)) {
        return;
    }
    if (folder.has_parent_path()) {
        fs::create_directories(folder.parent_path());
    }
#ifdef _WIN32
    fs::create_directory(folder);
#else
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw fs::filesystem_error("cannot create the data folder", folder,
                                   std::error_code(errno, std::generic_category()));
    }
#endif
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
}

// Made owner-only before SQLite writes a byte into it; SQLite gives the journal files it
// creates beside a database the database file's mode.
void createOwnerOnlyFile(const fs::path& file) {
#ifdef _WIN32
    if (!fs::exists(file)) {
        std::ofstream(file, std::ios::binary | std::ios::app);
    }
#else
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw SimDatabaseError("cannot create " + file.string());
    }
    ::close(fd);
#endif
    fs::permissions(file, kOwnerFile, fs::perm_options::replace);
    // Journal files left by an earlier run were made before their modes were kept tight.
    for (const char* suffix : kJournalSuffixes) {
        const fs::path journal = file.string() + suffix;
        std::error_code absent;
        if (fs::exists(journal, absent)) {
            fs::permissions(journal, kOwnerFile, fs::perm_options::replace);
        }
    }
}

}  // namespace

SimDatabase::SimDatabase(const std::filesystem::path& file) {
    createFolder(file.parent_path());
    createOwnerOnlyFile(file);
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
    std::filesystem::remove(file);
    for (const char* suffix : kJournalSuffixes) {
        std::filesystem::remove(file.string() + suffix);
    }
}

void SimDatabase::_rollback() noexcept {
    if (sqlite3_get_autocommit(_db) == 0) {
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

}  // namespace sim
