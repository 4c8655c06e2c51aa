#include "sim_seeded_file.h"
#include "sim_test_client.h"

#include "sim_auth.h"
#include "sim_server.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using simtest::Answer;
using simtest::SimTestClient;

constexpr const char* kAdminPassword = "Guard-Owner-6620";
constexpr const char* kCashierPassword = "Guard-Till-3187";
constexpr const char* kWrong = "账号或密码错误";

constexpr std::int64_t kMinute = 60 * 1000;

// Sign-ins against a simulator whose clock the test moves by hand.
class SimSignInGuardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        _seeded = simtest::seedSimFile(kAdminPassword, kCashierPassword);
    }
    static void TearDownTestSuite() { _seeded.reset(); }

    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        simtest::copySeededFile(*_seeded, _dir);
        sim::SimOptions options;
        options.port = 0;
        options.dataDir = _dir.path().toStdString();
        options.clock = [this] { return _now.load(); };
        _server = std::make_unique<sim::SimServer>(options);
        _server->start();
        _client = std::make_unique<SimTestClient>(_server->baseUrl());
    }

    void advance(std::int64_t ms) { _now += ms; }
    std::int64_t hashes() const { return _server->passwordHashes().total; }

    Answer signIn(const std::string& username, const std::string& password) {
        return _client->signIn(username, password);
    }

    static bool signedIn(const Answer& answer) {
        return answer.status == 200 && answer.body.value("code", -1) == 0 &&
               answer.body["data"]["token"].is_string();
    }

    static void expectWrong(const Answer& answer) {
        EXPECT_EQ(answer.status, 200) << answer.raw;
        EXPECT_EQ(answer.body.value("code", 0), 10001) << answer.raw;
        EXPECT_EQ(answer.body.value("msg", ""), kWrong) << answer.raw;
    }

    static void expectLocked(const Answer& answer, int minutes) {
        EXPECT_EQ(answer.status, 429) << answer.raw;
        EXPECT_EQ(answer.body.value("code", 0), 429) << answer.raw;
        EXPECT_EQ(answer.body.value("msg", ""),
                  "登录失败次数过多，请 " + std::to_string(minutes) + " 分钟后再试")
            << answer.raw;
    }

    void failTimes(const std::string& username, int times) {
        for (int i = 0; i < times; ++i) {
            expectWrong(signIn(username, "not-the-password"));
        }
    }

    static inline std::unique_ptr<QTemporaryDir> _seeded;
    QTemporaryDir _dir;
    std::atomic<std::int64_t> _now{1'750'000'000'000};
    std::unique_ptr<sim::SimServer> _server;
    std::unique_ptr<SimTestClient> _client;
};

TEST_F(SimSignInGuardTest, FiveFailuresInAMinuteLockTheAccountWithoutHashing) {
    failTimes("cashier", 4);
    advance(50 * 1000);
    failTimes("cashier", 1);
    EXPECT_EQ(hashes(), 5);

    // Even the right password is not checked while the account is locked.
    expectLocked(signIn("cashier", kCashierPassword), 5);
    expectLocked(signIn("cashier", "not-the-password"), 5);
    EXPECT_EQ(hashes(), 5);

    // Other accounts sign in as usual.
    EXPECT_TRUE(signedIn(signIn("admin", kAdminPassword)));
    EXPECT_EQ(hashes(), 6);

    advance(4 * kMinute + 1);
    expectLocked(signIn("cashier", kCashierPassword), 1);
    EXPECT_EQ(hashes(), 6);

    advance(kMinute);
    const Answer after = signIn("cashier", kCashierPassword);
    EXPECT_TRUE(signedIn(after)) << after.raw;
    EXPECT_EQ(hashes(), 7);
}

TEST_F(SimSignInGuardTest, OnlyFailuresCloseTogetherAddUp) {
    // A success forgets the failures before it.
    failTimes("cashier", 4);
    EXPECT_TRUE(signedIn(signIn("cashier", kCashierPassword)));
    failTimes("cashier", 4);
    EXPECT_TRUE(signedIn(signIn("cashier", kCashierPassword)));

    // Failures more than a minute apart do not add up; five within one do.
    failTimes("admin", 4);
    advance(kMinute + 1);
    failTimes("admin", 4);
    EXPECT_TRUE(signedIn(signIn("admin", kAdminPassword)));
    failTimes("admin", 5);
    expectLocked(signIn("admin", kAdminPassword), 5);

    // A name that is no account is locked the same way, so the answers tell nothing.
    failTimes("nobody", 5);
    expectLocked(signIn("nobody", "anything"), 5);
}

// Many sign-ins at once are all answered, and no more than two password hashes ever run at
// the same time (each takes tens of megabytes).
TEST_F(SimSignInGuardTest, ParallelSignInsAreAllAnsweredWithBoundedHashing) {
    constexpr int kParallel = 12;
    std::vector<Answer> answers(kParallel);
    std::vector<std::thread> threads;
    threads.reserve(kParallel);
    for (int i = 0; i < kParallel; ++i) {
        threads.emplace_back([&, i] {
            SimTestClient client(_server->baseUrl());
            answers[std::size_t(i)] = i % 2 == 0 ? client.signIn("admin", kAdminPassword)
                                                 : client.signIn("cashier", kCashierPassword);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const Answer& answer : answers) {
        EXPECT_TRUE(signedIn(answer)) << answer.raw;
    }
    const sim::SimHashCounts counts = _server->passwordHashes();
    EXPECT_EQ(counts.total, kParallel);
    EXPECT_GE(counts.peak, 1);
    EXPECT_LE(counts.peak, sim::SimAuth::kHashSlots);

    // Wrong passwords sent all at once: those that waited for a hash slot while the account
    // got locked are refused without being hashed.
    threads.clear();
    for (int i = 0; i < kParallel; ++i) {
        threads.emplace_back([&, i] {
            SimTestClient client(_server->baseUrl());
            answers[std::size_t(i)] = client.signIn("cashier", "guessing-" + std::to_string(i));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    int wrong = 0;
    int locked = 0;
    for (const Answer& answer : answers) {
        wrong += answer.body.value("code", 0) == 10001 ? 1 : 0;
        locked += answer.body.value("code", 0) == 429 ? 1 : 0;
    }
    EXPECT_EQ(wrong + locked, kParallel);
    EXPECT_GE(wrong, 5);
    EXPECT_LE(wrong, 5 + sim::SimAuth::kHashSlots - 1);
    EXPECT_EQ(_server->passwordHashes().total, kParallel + wrong);
    EXPECT_LE(_server->passwordHashes().peak, sim::SimAuth::kHashSlots);
}

}  // namespace
