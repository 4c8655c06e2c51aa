/*
 * Tests NetworkMonitor: the mapping from QNetworkInformation reachability to online, offline or no
 * answer, the starting state and its change signal, and following the platform's own report when a
 * reachability backend loads.
 */
#include "core/network/network_monitor.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Unknown maps to no answer, not to offline, while Local and Site reachability count as online.
TEST(NetworkMonitorTest, platformReportsMapToOnlineState) {
    using R = QNetworkInformation::Reachability;
    const struct {
        R reachability;
        std::optional<bool> online;
    } cases[] = {
        {R::Disconnected, false}, {R::Local, true},           {R::Site, true},
        {R::Online, true},        {R::Unknown, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetworkMonitor::onlineFor(c.reachability), c.online)
            << static_cast<int>(c.reachability);
    }
}

TEST(NetworkMonitorTest, startsOnlineAndSignalsOnlyChanges) {
    NetworkMonitor monitor;
    QSignalSpy changed(&monitor, &NetworkMonitor::changed);
    EXPECT_TRUE(monitor.online());
    // Setting the state it already holds emits nothing, so changed counts real transitions only.
    monitor.setOnline(true);
    EXPECT_EQ(changed.count(), 0);
    monitor.setOnline(false);
    monitor.setOnline(false);
    EXPECT_FALSE(monitor.online());
    EXPECT_EQ(changed.count(), 1);
    monitor.setOnline(true);
    EXPECT_TRUE(monitor.online());
    EXPECT_EQ(changed.count(), 2);
}

TEST(NetworkMonitorTest, followingThePlatformTakesItsCurrentReport) {
    NetworkMonitor monitor;
    // followPlatform returns false where no reachability backend can be loaded, and the test
    // skips.
    if (!monitor.followPlatform()) {
        GTEST_SKIP() << "no reachability backend on this machine";
    }
    const auto reported =
        NetworkMonitor::onlineFor(QNetworkInformation::instance()->reachability());
    // A report of Unknown leaves the monitor online.
    EXPECT_EQ(monitor.online(), reported.value_or(true));
}

}  // namespace
