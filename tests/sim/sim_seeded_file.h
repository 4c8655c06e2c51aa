#pragma once

#include "sim_server.h"

#include <QTemporaryDir>

#include <filesystem>
#include <memory>

namespace simtest {

// Seeding hashes two passwords at interactive cost; a suite seeds one file and every test
// copies it, so each test still owns its data file.
inline std::unique_ptr<QTemporaryDir> seedSimFile(const char* adminPassword,
                                                  const char* cashierPassword) {
    auto seeded = std::make_unique<QTemporaryDir>();
    sim::SimOptions seeding;
    seeding.dataDir = seeded->path().toStdString();
    seeding.adminPassword = adminPassword;
    seeding.cashierPassword = cashierPassword;
    sim::SimServer seeder(seeding);
    return seeded;
}

inline void copySeededFile(const QTemporaryDir& seeded, const QTemporaryDir& into) {
    std::filesystem::copy_file(
        std::filesystem::path(seeded.path().toStdString()) / "merchant-sim.db",
        std::filesystem::path(into.path().toStdString()) / "merchant-sim.db");
}

}  // namespace simtest
