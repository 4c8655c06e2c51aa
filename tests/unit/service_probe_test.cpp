#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/network/network_monitor.h"
#include "core/network/service_probe.h"
#include "support/async.h"
#include "support/quiet_api.h"
#include "support/fake_service.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using testsupport::FakeService;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

TEST(ServiceProbeTest, backsOffByDoublingUpToTheLongestRetry) {
    const ServiceProbeOptions options{30s, 2s, 30s};
    const struct {
        int failures;
        std::chrono::milliseconds delay;
    } cases[] = {{0, 30s}, {1, 2s}, {2, 4s}, {3, 8s}, {4, 16s}, {5, 30s}, {40, 30s}};
    for (const auto& c : cases) {
        EXPECT_EQ(ServiceProbe::delayAfter(c.failures, options), c.delay) << c.failures;
    }
}

using testsupport::quiet;

// A service the test can take down and bring back: while down, every connection is
// closed before a single byte of an answer, which is what a dead upstream looks like.
class ServiceProbeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        service.on("GET", "/", [this](const testsupport::RecordedRequest&) {
            return down ? Reply::dropped() : Reply::json({{"ok", true}});
        });
        api = std::make_unique<ApiClient>(
            AppConfig{service.qBaseUrl()}, [] { return std::optional<QString>(); },
            quiet());
    }

    std::unique_ptr<ServiceProbe> makeProbe() {
        return std::make_unique<ServiceProbe>(*api, monitor, ServiceProbeOptions{40ms, 20ms, 80ms});
    }

    std::unique_ptr<ServiceProbe> startProbe() {
        auto probe = makeProbe();
        probe->start();
        return probe;
    }

    int probes() const { return static_cast<int>(service.requests("GET", "/").size()); }

    FakeService service;
    std::atomic<bool> down{false};
    std::unique_ptr<ApiClient> api;
    NetworkMonitor monitor;
};

TEST_F(ServiceProbeFixture, aDeadServiceGoesOfflineAndItsReturnComesBackOnline) {
    auto probe = startProbe();
    ASSERT_TRUE(waitUntil([&] { return probes() >= 2; }));
    EXPECT_TRUE(monitor.online());

    QSignalSpy changed(&monitor, &NetworkMonitor::changed);
    down = true;
    ASSERT_TRUE(waitUntil([&] { return !monitor.online(); }));
    EXPECT_TRUE(monitor.linkUp());
    EXPECT_EQ(changed.count(), 1);

    // It keeps asking while down, and says so as soon as the service answers again.
    const int whileDown = probes();
    ASSERT_TRUE(waitUntil([&] { return probes() > whileDown + 1; }));
    EXPECT_GE(probe->consecutiveFailures(), 1);
    down = false;
    ASSERT_TRUE(waitUntil([&] { return monitor.online(); }));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(probe->consecutiveFailures(), 0);
}

TEST_F(ServiceProbeFixture, anErrorStatusStillMeansTheServiceIsThere) {
    service.on("GET", "/", Reply::json({{"code", 404}, {"msg", "no such page"}}, 404));
    monitor.setServiceReachable(false);
    auto probe = startProbe();
    ASSERT_TRUE(waitUntil([&] { return monitor.online(); }));
}

TEST_F(ServiceProbeFixture, aRefusedConnectionCountsAsDown) {
    api = std::make_unique<ApiClient>(
        AppConfig{QStringLiteral("http://127.0.0.1:%1").arg(testsupport::unusedLoopbackPort())},
        [] { return std::optional<QString>(); }, quiet());
    auto probe = startProbe();
    ASSERT_TRUE(waitUntil([&] { return !monitor.online(); }));
}

TEST_F(ServiceProbeFixture, noProbesWithoutALinkAndOneRightWhenItReturns) {
    monitor.setOnline(false);
    auto probe = startProbe();
    QTest::qWait(150);
    EXPECT_EQ(probes(), 0);

    // The service was found dead before the link dropped: the link's return asks at once
    // rather than showing the terminal online on an old answer or waiting out a back-off.
    monitor.setServiceReachable(false);
    monitor.setOnline(true);
    EXPECT_FALSE(monitor.online());
    ASSERT_TRUE(waitUntil([&] { return probes() == 1; }, 1s));
    ASSERT_TRUE(waitUntil([&] { return monitor.online(); }));
}

TEST_F(ServiceProbeFixture, asksNothingUntilStartedAndNothingOnceStopped) {
    auto probe = makeProbe();
    // Not even a link that comes back wakes a probe that was never started.
    monitor.setOnline(false);
    monitor.setOnline(true);
    QTest::qWait(150);
    EXPECT_EQ(probes(), 0);
    EXPECT_FALSE(probe->isActive());

    probe->start();
    probe->start();
    ASSERT_TRUE(waitUntil([&] { return probes() >= 2; }));

    probe->stop();
    EXPECT_FALSE(probe->isActive());
    ASSERT_TRUE(waitUntil([&] { return !probe->isProbing(); }));
    const int atStop = probes();
    monitor.setOnline(false);
    monitor.setOnline(true);
    QTest::qWait(150);
    EXPECT_EQ(probes(), atStop);

    // Started again: it asks at once.
    probe->start();
    ASSERT_TRUE(waitUntil([&] { return probes() > atStop; }, 1s));
}

TEST_F(ServiceProbeFixture, aStopDropsTheProbeUnderWayAndAStartForgetsTheLastAnswer) {
    // A dying service that takes its time to drop the connection.
    service.on("GET", "/", Reply{.delay = 300ms, .dropConnection = true});
    auto probe = startProbe();
    ASSERT_TRUE(waitUntil([&] { return probe->isProbing(); }));
    probe->stop();
    ASSERT_TRUE(waitUntil([&] { return !probe->isProbing(); }));
    QTest::qWait(400);
    EXPECT_TRUE(monitor.online());
    EXPECT_EQ(probe->consecutiveFailures(), 0);

    // A service found dead in an earlier session does not start the next one offline.
    monitor.setServiceReachable(false);
    service.on("GET", "/", Reply::json({{"ok", true}}));
    probe->start();
    EXPECT_TRUE(monitor.online());
    ASSERT_TRUE(waitUntil([&] { return probes() >= 2; }));
    EXPECT_TRUE(monitor.online());
}

// What the request log writes to the developer log while it lives, by severity.
// The request log's lines; a request ends with an answer's or a failure's line.
class RequestLogCapture : public testsupport::LogCapture {
public:
    RequestLogCapture() : LogCapture("mallpos.api") {}
    int ends() const {
        return countIf([](const Line& line) { return line.text.startsWith(QStringLiteral("<-- ")); });
    }
};

// The probe asks the service root only whether anything answers: a 404 there is the expected
// answer and no error in the request log, while a connection that fails still is one, as is an
// error status of any real call.
TEST(ServiceProbeLogTest, aStatusAtTheRootIsNoErrorButAFailedConnectionAndARealCallsStatusAre) {
    FakeService service;
    service.on("GET", "/", Reply::json({{"code", 404}, {"msg", "no such page"}}, 404));
    service.on("GET", "/api/merchant/mall/v1/nothing",
               Reply::json({{"code", 404}, {"msg", "no such page"}}, 404));
    const QString refused =
        QStringLiteral("http://127.0.0.1:%1").arg(testsupport::unusedLoopbackPort());
    const struct {
        const char* name;
        QString baseUrl;
        bool online;
        int asks;         // a probe that finds no service asks again at once
        int infoAnswers;  // "<-- 404" lines at information level
        int errors;       // lines at warning level or above
        const char* errorPrefix;
    } cases[] = {
        {"root answers 404", service.qBaseUrl(), true, 1, 1, 0, ""},
        {"connection refused", refused, false, 2, 0, 2, "<-- GET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The client's default log, the developer log, is what a local build writes.
        ApiClient api(AppConfig{c.baseUrl}, [] { return std::optional<QString>(); });
        NetworkMonitor monitor;
        monitor.setServiceReachable(!c.online);
        RequestLogCapture log;
        ServiceProbe probe(api, monitor, ServiceProbeOptions{10s, 10s, 10s});
        probe.start();
        ASSERT_TRUE(waitUntil([&] { return log.ends() == c.asks && !probe.isProbing(); }));
        probe.stop();
        EXPECT_EQ(monitor.online(), c.online);
        EXPECT_EQ(log.count(QtInfoMsg, QStringLiteral("--> GET")), c.asks);
        EXPECT_EQ(log.count(QtInfoMsg, QStringLiteral("<-- 404 GET")), c.infoAnswers);
        EXPECT_EQ(log.errors(), c.errors);
        if (c.errors > 0) {
            EXPECT_EQ(log.count(QtWarningMsg, QString::fromLatin1(c.errorPrefix)), c.errors);
        }
    }

    // The same status for a call that wanted data is a failure, and logged as one.
    ApiClient api(AppConfig{service.qBaseUrl()}, [] { return std::optional<QString>(); });
    RequestLogCapture log;
    EXPECT_THROW(testsupport::await(api.getData(QStringLiteral("/api/merchant/mall/v1/nothing"))),
                 ApiException);
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("<-- 404 GET")), 1);
    EXPECT_EQ(log.errors(), 1);
}

TEST(NetworkMonitorServiceTest, onlineNeedsBothTheLinkAndTheService) {
    NetworkMonitor monitor;
    QSignalSpy changed(&monitor, &NetworkMonitor::changed);
    QSignalSpy link(&monitor, &NetworkMonitor::linkChanged);
    monitor.setServiceReachable(false);
    EXPECT_FALSE(monitor.online());
    monitor.setOnline(false);  // already offline: no second change
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(link.count(), 1);
    monitor.setServiceReachable(true);
    EXPECT_FALSE(monitor.online());
    monitor.setOnline(true);
    EXPECT_TRUE(monitor.online());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(link.count(), 2);
}

}  // namespace

namespace {

// A service that leaves exactly the probes numbered in `unanswered` without an answer.
class FlakyServiceProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        service.on("GET", "/", [this](const testsupport::RecordedRequest&) {
            const int number = ++asked;
            return std::find(unanswered.begin(), unanswered.end(), number) != unanswered.end()
                       ? Reply::dropped()
                       : Reply::json({{"ok", true}});
        });
        api = std::make_unique<ApiClient>(
            AppConfig{service.qBaseUrl()},
            [] { return std::optional<QString>(QStringLiteral("session-token")); }, quiet());
    }

    // Healthy probes an hour apart: every second probe a test sees is the immediate one.
    std::unique_ptr<ServiceProbe> startProbe() {
        auto probe =
            std::make_unique<ServiceProbe>(*api, monitor, ServiceProbeOptions{1h, 20ms, 80ms});
        probe->start();
        return probe;
    }

    int probes() const { return static_cast<int>(service.requests("GET", "/").size()); }

    FakeService service;
    std::atomic<int> asked{0};
    std::vector<int> unanswered;
    std::unique_ptr<ApiClient> api;
    NetworkMonitor monitor;
};

// One probe lost on a loaded machine is asked again at once; the answer to that keeps the
// terminal online without a single change shown.
TEST_F(FlakyServiceProbeTest, oneUnansweredProbeIsAskedAgainAtOnceAndStaysOnline) {
    unanswered = {1};
    QSignalSpy changed(&monitor, &NetworkMonitor::changed);
    auto probe = startProbe();
    ASSERT_TRUE(waitUntil([&] { return probes() == 2 && !probe->isProbing(); }));
    EXPECT_TRUE(monitor.online());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(probe->consecutiveFailures(), 0);
}

// Two in a row: the service is gone, and the banner may say so.
TEST_F(FlakyServiceProbeTest, twoUnansweredProbesInARowGoOffline) {
    // Qt itself may send a request again once when its connection closes without an answer:
    // four dropped requests are two unanswered probes either way.
    unanswered = {1, 2, 3, 4};
    auto probe = startProbe();
    ASSERT_TRUE(waitUntil([&] { return !monitor.online(); }));
    EXPECT_GE(probes(), 2);
    // The next answer brings it back.
    ASSERT_TRUE(waitUntil([&] { return monitor.online(); }));
}

// The probe needs no token and sends none, though the client holds one.
TEST_F(FlakyServiceProbeTest, theProbeSendsNoToken) {
    auto probe = startProbe();
    ASSERT_TRUE(waitUntil([&] { return probes() >= 1 && !probe->isProbing(); }));
    for (const auto& request : service.requests("GET", "/")) {
        EXPECT_TRUE(request.header("authorization").empty());
    }
}

}  // namespace
