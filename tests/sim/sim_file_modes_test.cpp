#include "sim_seeded_file.h"

#include "sim_database.h"
#include "sim_server.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace {

#ifndef _WIN32

namespace fs = std::filesystem;

constexpr const char* kFile = "merchant-sim.db";

// The permission bits as the kernel has them, in octal: "0600".
std::string modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    char text[8] = {};
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(info.st_mode & 07777U));
    return text;
}

// A umask that lets everyone read whatever is not made owner-only on purpose, for as long as
// the test runs.
class OpenUmask {
public:
    OpenUmask() : _previous(::umask(0)) {}
    ~OpenUmask() { ::umask(_previous); }
    OpenUmask(const OpenUmask&) = delete;
    OpenUmask& operator=(const OpenUmask&) = delete;

private:
    mode_t _previous;
};

class SimFileModesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        _seeded = simtest::seedSimFile("Modes-Owner-1", "Modes-Till-2");
    }
    static void TearDownTestSuite() { _seeded.reset(); }

    static inline std::unique_ptr<QTemporaryDir> _seeded;
    QTemporaryDir _root;
    OpenUmask _umask;
};

// The folder the simulator makes and every file SQLite writes in it, journals included, are
// the owner's alone: the file holds password hashes and members' phone numbers.
TEST_F(SimFileModesTest, NewDataFolderAndItsFilesAreOwnerOnly) {
    const fs::path folder = fs::path(_root.path().toStdString()) / "nested" / "merchant-sim";
    { sim::SimServer seeded(sim::SimOptions{.port = 0, .dataDir = folder.string()}); }
    const fs::path file = folder / kFile;
    EXPECT_EQ(modeOf(folder), "0700");
    EXPECT_EQ(modeOf(file), "0600");

    sim::SimDatabase database(file);
    database.write([&](sim::SimConnection& db) {
        db.run("CREATE TABLE probe (x INTEGER)");
        db.run("INSERT INTO probe VALUES (1)");
        // The rollback journal lives only while a write is under way.
        ASSERT_TRUE(fs::exists(file.string() + "-journal"));
        EXPECT_EQ(modeOf(file.string() + "-journal"), "0600");
    });
    database.read([](sim::SimConnection& db) {
        auto mode = db.prepare("PRAGMA journal_mode = WAL");
        ASSERT_TRUE(mode.step());
        EXPECT_EQ(mode.text(0), "wal");
    });
    database.write([](sim::SimConnection& db) { db.run("INSERT INTO probe VALUES (2)"); });
    for (const char* suffix : {"-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        ASSERT_TRUE(fs::exists(file.string() + suffix));
        EXPECT_EQ(modeOf(file.string() + suffix), "0600");
    }
}

// A data file from before, readable by all, is made owner-only when the simulator opens it;
// a folder the user chose keeps its own mode.
TEST_F(SimFileModesTest, ExistingDataFileIsTightenedAndTheUsersFolderLeftAlone) {
    const fs::path folder = _root.path().toStdString();
    fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
    simtest::copySeededFile(*_seeded, _root);
    const fs::path file = folder / kFile;
    fs::permissions(file, fs::perms(0644), fs::perm_options::replace);
    {
        sim::SimServer server(sim::SimOptions{.port = 0, .dataDir = folder.string()});
        EXPECT_EQ(modeOf(file), "0600");
    }
    EXPECT_EQ(modeOf(folder), "0755");

    // A fresh seed in the same folder after --reset is owner-only from the start.
    sim::SimOptions reset{.port = 0, .dataDir = folder.string()};
    reset.reset = true;
    sim::SimServer fresh(reset);
    EXPECT_EQ(modeOf(file), "0600");
}

#endif

}  // namespace
