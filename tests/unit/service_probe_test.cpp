#include "core/api/api_client.h"
#include "core/network/network_monitor.h"
#include "core/network/service_probe.h"
#include "support/async.h"
#include "support/quiet_api.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <memory>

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

    std::unique_ptr<ServiceProbe> startProbe() {
        return std::make_unique<ServiceProbe>(*api, monitor, ServiceProbeOptions{40ms, 20ms, 80ms});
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
