/*
 * Starts a simulator that serves a generated 100 KiB package as an app update and checks the
 * version feed, the whole and ranged downloads, and each injectable fault. Every test calls
 * `start` first, optionally with a fault, and then reads the feed; `downloadPath` takes the
 * download address from the feed and strips the server's base URL so the same client can fetch it.
 */
#include "sim_server.h"
#include "sim_update_routes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>

namespace {

// Asks as a mall iOS client at version code 50, below both the served code 999 and the minimum
// supported code 60, so an update is always on offer.
const std::string kFeed =
    "/api/app/version?client_type=mall&platform=ios&version_code=50&version_name=1.4.1"
    "&channel=official";

class SimUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        package.resize(100 * 1024);
        for (std::size_t i = 0; i < package.size(); ++i) {
            package[i] = static_cast<char>((i * 13) & 0xff);
        }
        // The space and the "+" in the name are there to be replaced in the download address:
        // "mall pos+9.9.9.exe" is expected to be served as "mall_pos_9.9.9.exe".
        packagePath = dir.path().toStdString() + "/mall pos+9.9.9.exe";
        std::ofstream(packagePath, std::ios::binary) << package;
    }

    // Can be called again within one test: the old client goes first and then the old server,
    // before a new server is started with the new fault.
    void start(sim::SimOptions::AppFault fault = sim::SimOptions::AppFault::none) {
        client.reset();
        server.reset();
        // The data directory is a subfolder of the same temporary folder that holds the package,
        // so everything is removed with the fixture.
        sim::SimOptions options{.port = 0, .dataDir = dir.path().toStdString() + "/data"};
        options.logRequests = false;
        options.appVersionName = "9.9.9";
        options.appVersionCode = 999;
        options.appFile = packagePath;
        options.appMinSupportedCode = 60;
        options.appFault = fault;
        // A 1 ms pause keeps the slow fault's download short enough for the test.
        options.appSlowPause = std::chrono::milliseconds(1);
        server = std::make_unique<sim::SimServer>(options);
        server->start();
        client = std::make_unique<httplib::Client>(server->baseUrl());
        client->set_read_timeout(10);
    }

    nlohmann::json feed() {
        auto answer = client->Get(kFeed);
        EXPECT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        // Throws if the body is not JSON; the EXPECTs above only record a failed request, they do
        // not stop the test.
        return nlohmann::json::parse(answer->body)["data"];
    }

    std::string downloadPath() {
        // The download URL is absolute and must begin with the server's own base URL; the rest is
        // the path on that server.
        const std::string url = feed()["download_url"];
        const std::string base = server->baseUrl();
        EXPECT_EQ(url.substr(0, base.size()), base);
        return url.substr(base.size());
    }

    QTemporaryDir dir;
    std::string package;
    std::string packagePath;
    std::unique_ptr<sim::SimServer> server;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(SimUpdateTest, theFeedDescribesTheServedPackage) {
    start();
    const nlohmann::json data = feed();
    EXPECT_EQ(data["has_update"], true);
    EXPECT_EQ(data["latest_version_name"], "9.9.9");
    // 102400, the size written to the package file in SetUp.
    EXPECT_EQ(data["file_size"], package.size());
    EXPECT_EQ(data["md5"], sim::SimUpdateRoutes::md5Hex(package));
    EXPECT_EQ(data["sha256"], sim::SimUpdateRoutes::sha256Hex(package));
    EXPECT_EQ(data["min_supported_version_code"], 60);
    // The name is made safe for an address.
    EXPECT_EQ(downloadPath(), "/downloads/mall_pos_9.9.9.exe");
    // Known digests, so the digest code itself is checked.
    EXPECT_EQ(sim::SimUpdateRoutes::md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sim::SimUpdateRoutes::sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(SimUpdateTest, theDownloadIsWholeOrByRange) {
    start();
    const std::string path = downloadPath();
    auto whole = client->Get(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, package);

    // An open-ended range from byte 1000 must give 206 with the last 101400 bytes of the package.
    auto rest = client->Get(path, {{"Range", "bytes=1000-"}});
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->status, 206);
    // For the 102400-byte package this is "bytes 1000-102399/102400".
    EXPECT_EQ(
        rest->get_header_value("Content-Range"),
        "bytes 1000-" + std::to_string(package.size() - 1) + "/" + std::to_string(package.size()));
    EXPECT_EQ(rest->body, package.substr(1000));
}

// Each block restarts the server with one fault and checks only what that fault changes.
TEST_F(SimUpdateTest, faultsForTests) {
    using Fault = sim::SimOptions::AppFault;
    {
        // Only the SHA-256 is spoiled; the MD5 still matches the package.
        start(Fault::wrongDigest);
        const nlohmann::json data = feed();
        EXPECT_EQ(data["md5"], sim::SimUpdateRoutes::md5Hex(package));
        EXPECT_NE(data["sha256"], sim::SimUpdateRoutes::sha256Hex(package));
    }
    {
        start(Fault::download500);
        auto answer = client->Get(downloadPath());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 500);
    }
    {
        // The server promises the full length and then stops early; depending on timing httplib
        // either reports an error or returns a short body, and both are accepted.
        start(Fault::truncated);
        auto answer = client->Get(downloadPath());
        // The connection ends before the promised length: the client sees a failure or less.
        EXPECT_TRUE(!answer || answer->body.size() < package.size());
    }
    {
        // The slow fault still delivers correct bytes, here for a range starting at 50000.
        start(Fault::slow);
        auto answer = client->Get(downloadPath(), {{"Range", "bytes=50000-"}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 206);
        EXPECT_EQ(answer->body, package.substr(50000));
    }
    {
        start(Fault::feed500);
        auto answer = client->Get(kFeed);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 500);
    }
}

}  // namespace
