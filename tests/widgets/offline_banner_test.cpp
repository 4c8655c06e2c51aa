/*
 * Checks that the offline banner follows the network monitor. While online it is hidden and takes
 * no height; while offline it shows and pushes the widget below it down; and it calls its restore
 * callback once for each return to online. build() stacks the banner over a fixed-height label in
 * a layout with no margins or spacing, so the label's y equals the banner's height. The monitor is
 * a member created before build(), so a test can set it offline first.
 */
#include "features/workspace/offline_banner.h"

#include "core/network/network_monitor.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The banner above a stand-in for the top bar, as the workspace stacks them.
class OfflineBannerTest : public ::testing::Test {
protected:
    void build() {
        window = std::make_unique<QWidget>();
        window->resize(900, 400);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // The callback counts returns to online, which the tests compare with the number of
        // outages.
        banner = new OfflineBanner(monitor, [this] { ++restored; });
        below = new QLabel(QStringLiteral("顶栏"));
        below->setFixedHeight(56);
        layout->addWidget(banner);
        layout->addWidget(below);
        layout->addStretch(1);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Where the widget under the banner starts, once the layout has settled.
    int belowTop() {
        // Visibility changes reach the layout through events, so these are flushed and the layout
        // is activated before y is read.
        QCoreApplication::processEvents();
        window->layout()->activate();
        return below->y();
    }

    NetworkMonitor monitor;
    std::unique_ptr<QWidget> window;
    OfflineBanner* banner = nullptr;
    QLabel* below = nullptr;
    int restored = 0;
};

TEST_F(OfflineBannerTest, takesNoRoomWhileOnline) {
    build();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(belowTop(), 0);
    EXPECT_FALSE(banner->wasOffline());
    EXPECT_EQ(restored, 0);
}

TEST_F(OfflineBannerTest, showsDuringAnOutageAndReportsEachReturnOnce) {
    build();
    for (int outage = 1; outage <= 2; ++outage) {
        monitor.setOnline(false);
        // Each state is set twice, showing that a repeated state neither toggles the banner nor
        // counts an extra return.
        monitor.setOnline(false);
        EXPECT_TRUE(banner->isVisible());
        EXPECT_TRUE(banner->wasOffline());
        EXPECT_FALSE(banner->text().isEmpty());
        EXPECT_GT(belowTop(), 0);
        EXPECT_EQ(belowTop(), banner->height());
        // The return from this outage is not counted yet.
        EXPECT_EQ(restored, outage - 1);

        monitor.setOnline(true);
        monitor.setOnline(true);
        EXPECT_FALSE(banner->isVisible());
        EXPECT_FALSE(banner->wasOffline());
        EXPECT_EQ(belowTop(), 0);
        EXPECT_EQ(restored, outage);
    }
}

TEST_F(OfflineBannerTest, bannerMadeDuringAnOutageShowsAtOnce) {
    // Offline before the banner exists: it must read the monitor's state when built, and the first
    // return still counts.
    monitor.setOnline(false);
    build();
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(banner->wasOffline());
    monitor.setOnline(true);
    EXPECT_EQ(restored, 1);
}

}  // namespace
