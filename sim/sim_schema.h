#pragma once

namespace sim {

class SimDatabase;
struct SimOptions;

// The tables of the data file and their versions. Each version adds its tables and the demo
// records that go with them in one transaction, so a file is either at a version or not.
// A step may keep its demo records for fresh files (the past days of sales), so that a file
// in use gains the tables but no invented history among its own records.
// To grow the simulator, append a step in sim_schema.cpp; never edit a released one.
class SimSchema {
public:
    // Brings the file to the newest version, seeding as it goes; the options give the demo
    // passwords. Throws SimDatabaseError for a file written by a newer simulator.
    static void upgrade(SimDatabase& database, const SimOptions& options);
    // Stops at `targetVersion`, leaving the file as the simulator of that version wrote it
    // (for trying out upgrades of old files).
    static void upgrade(SimDatabase& database, const SimOptions& options, int targetVersion);

    // The version the file is at; 0 for an empty file.
    static int version(SimDatabase& database);

    static int latestVersion();
};

}  // namespace sim
