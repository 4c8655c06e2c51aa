#pragma once

#include "sim_server.h"
#include "sim_seeded_file.h"
#include "sim_test_client.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <string>

namespace simtest {

inline const std::string kMall = "/api/merchant/mall/v1";

// A signed-in simulator with the demo merchant, for the sale calls. The seed (and its slow
// password hashing) is made once per suite; each test runs on its own copy of the file.
class SimSaleTest : public ::testing::Test {
protected:
    static constexpr const char* kAdminPassword = "Sale-Owner-4821";
    static constexpr const char* kCashierPassword = "Sale-Till-1734";

    static void SetUpTestSuite() {
        _seeded = simtest::seedSimFile(kAdminPassword, kCashierPassword);
    }
    static void TearDownTestSuite() { _seeded.reset(); }

    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        ASSERT_TRUE(_seeded && _seeded->isValid());
        simtest::copySeededFile(*_seeded, _dir);
    }

    virtual sim::SimOptions options() const {
        sim::SimOptions options;
        options.port = 0;
        options.dataDir = _dir.path().toStdString();
        options.adminPassword = kAdminPassword;
        options.cashierPassword = kCashierPassword;
        // Nothing decides by itself unless a test asks for it.
        options.scanPayDelay = std::chrono::hours(1);
        options.qrPayDelay = std::chrono::hours(1);
        options.testHooks = true;
        return options;
    }

    // Starts (or restarts) the server and signs the cashier in.
    SimTestClient& start(const sim::SimOptions& options) {
        _client.reset();
        _server.reset();
        _server = std::make_unique<sim::SimServer>(options);
        _server->start();
        _client = std::make_unique<SimTestClient>(_server->baseUrl());
        _token = _client->token("cashier", kCashierPassword);
        EXPECT_FALSE(_token.empty());
        if (_tillOpenAtStart) {
            openTill(_token);
        }
        return *_client;
    }
    SimTestClient& start() { return start(options()); }

    // Opens a shift with no float for the sign-in at its current shop and store: cash is only
    // taken into a running shift's till.
    void openTill(const std::string& token) {
        // A restart on the same data finds the shift it left running.
        const Answer current = _client->get(kMall + "/shift_records/current", token);
        if (current.body.is_object() && current.body.value("code", -1) == 0 &&
            current.body["data"].is_object() &&
            current.body["data"].value("has_active_shift", false)) {
            return;
        }
        const Answer opened =
            _client->post(kMall + "/shift_records", R"({"opening_cash": 0})", token);
        EXPECT_EQ(opened.body.value("code", -1), 0) << opened.raw;
    }

    Answer get(const std::string& path) { return _client->get(path, _token); }
    Answer post(const std::string& path, const nlohmann::json& body) {
        return _client->post(path, body.dump(), _token);
    }
    Answer postRaw(const std::string& path, const std::string& body) {
        return _client->post(path, body, _token);
    }

    // The data of a successful answer; fails the test otherwise.
    static nlohmann::json data(const Answer& answer) {
        EXPECT_EQ(answer.status, 200) << answer.raw;
        EXPECT_EQ(answer.body.value("code", -1), 0) << answer.raw;
        return answer.body.is_object() ? answer.body["data"] : nlohmann::json();
    }

    static void expectRefused(const Answer& answer, int status, const std::string& msg) {
        EXPECT_EQ(answer.status, status) << answer.raw;
        ASSERT_TRUE(answer.body.is_object()) << answer.raw;
        EXPECT_TRUE(answer.body["code"].is_number_integer()) << answer.raw;
        EXPECT_NE(answer.body["code"], 0) << answer.raw;
        EXPECT_EQ(answer.body["msg"], msg) << answer.raw;
    }

    static void expectUnauthorized(const Answer& answer) {
        EXPECT_EQ(answer.status, 401) << answer.raw;
        EXPECT_EQ(answer.body.value("code", 0), 401) << answer.raw;
    }

    std::string dataDir() const { return _dir.path().toStdString(); }

    static inline std::unique_ptr<QTemporaryDir> _seeded;
    QTemporaryDir _dir;
    std::unique_ptr<sim::SimServer> _server;
    std::unique_ptr<SimTestClient> _client;
    std::string _token;
    // Suites that sell for cash open the cashier's till as the cashier signs in.
    bool _tillOpenAtStart = false;
};

}  // namespace simtest
