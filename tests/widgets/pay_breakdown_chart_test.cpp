/*
 * Checks the horizontal bar chart of takings per payment method. Each label joins the method with
 * its yuan amount, amounts are rounded to the fen, the first method is drawn as the top bar, and
 * grey text replaces the chart when there are no takings. Every case feeds setBreakdown on the
 * same widget, so the tests also show that one widget switches between chart and text across
 * calls.
 */
#include "features/shifts/pay_breakdown_chart.h"

#include "core/theme/app_theme.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// One breakdown with the labels and fen values the chart must show for it, in service order.
struct ChartCase {
    const char* name;
    QList<PosPayBreakdown> breakdown;
    QStringList labels;
    QList<qint64> fen;
};

// Amounts are rounded to the fen as the figures beside the chart are: 0.004 is nothing,
// 0.005 one fen; a refund-heavy method may be negative; a method named twice keeps both bars.
const ChartCase kCases[] = {
    {"three methods",
     {{QStringLiteral("微信"), 20, 1800.5},
      {QStringLiteral("支付宝"), 12, 900},
      {QStringLiteral("现金"), 10, 0.004}},
     {QStringLiteral("微信 ¥1800.50"), QStringLiteral("支付宝 ¥900.00"),
      QStringLiteral("现金 ¥0.00")},
     {180050, 90000, 0}},
    {"one method",
     {{QStringLiteral("会员余额"), 1, 0.005}},
     {QStringLiteral("会员余额 ¥0.01")},
     {1}},
    {"negative and repeated",
     {{QStringLiteral("其他"), 2, 30}, {QStringLiteral("其他"), 1, -12.3}},
     {QStringLiteral("其他 ¥30.00"), QStringLiteral("其他 −¥12.30")},
     {3000, -1230}},
};

class PayBreakdownChartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Applies the light theme before the chart is shown, so the saved screenshot uses it.
        AppTheme::applyLight(*qApp);
        chart.resize(420, 200);
        chart.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    }

    PayBreakdownChart chart;
};

TEST_F(PayBreakdownChartTest, showsEachMethodWithItsAmountTopToBottom) {
    for (const ChartCase& c : kCases) {
        SCOPED_TRACE(c.name);
        chart.setBreakdown(c.breakdown);
        EXPECT_FALSE(chart.showsEmptyText());
        EXPECT_EQ(chart.shownLabels(), c.labels);
        EXPECT_EQ(chart.shownFen(), c.fen);
        // With bars the height stays within 180 to 220; the empty text makes it shorter than 180.
        EXPECT_GE(chart.height(), 180);
        EXPECT_LE(chart.height(), 220);
        ASSERT_NE(chart.chartView(), nullptr);
        QChart* drawn = chart.chartView()->chart();
        EXPECT_FALSE(drawn->legend()->isVisible());
        EXPECT_EQ(drawn->animationOptions(), QChart::NoAnimation);

        // The service's first method is the topmost bar.
        auto* series = qobject_cast<QHorizontalBarSeries*>(drawn->series().value(0));
        ASSERT_NE(series, nullptr);
        const auto* axis = qobject_cast<QBarCategoryAxis*>(drawn->axes(Qt::Vertical).value(0));
        ASSERT_NE(axis, nullptr);
        const int count = int(axis->count());
        ASSERT_EQ(count, c.labels.size());
        // Searches the categories for the smallest mapped y, which is the bar highest on screen.
        qreal topY = 1e9;
        int topIndex = -1;
        for (int i = 0; i < count; ++i) {
            // Maps category index i on the vertical axis to its position on the plot.
            const qreal y = drawn->mapToPosition(QPointF(0, i), series).y();
            if (y < topY) {
                topY = y;
                topIndex = i;
            }
        }
        // Zero-width spaces are stripped from the axis label before it is compared with the plain
        // label.
        EXPECT_EQ(axis->at(topIndex).remove(QChar(0x200B)), c.labels.front());
    }
    chart.setBreakdown(kCases[0].breakdown);
    QCoreApplication::processEvents();  // the chart lays itself out on the next turn
    testsupport::saveScreenshot(&chart, QStringLiteral("pay_breakdown_chart"));
}

TEST_F(PayBreakdownChartTest, noTakingsShowsTheGreyTextAndBuildsNoChart) {
    chart.setBreakdown({});
    EXPECT_TRUE(chart.showsEmptyText());
    EXPECT_EQ(chart.chartView(), nullptr);
    EXPECT_TRUE(chart.shownLabels().isEmpty());
    // The empty text is taken as the first QLabel child, found without a name.
    auto* empty = chart.findChild<QLabel*>();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), QStringLiteral("暂无收款"));
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(chart.accessibleName(), QStringLiteral("暂无收款"));

    // A day with takings, then one without: the chart gives way to the text again.
    chart.setBreakdown(kCases[0].breakdown);
    EXPECT_FALSE(empty->isVisible());
    EXPECT_TRUE(chart.chartView()->isVisible());
    // With bars, the accessible name joins the labels with a full-width comma.
    EXPECT_EQ(chart.accessibleName(), kCases[0].labels.join(QStringLiteral("，")));
    chart.setBreakdown({});
    EXPECT_TRUE(chart.showsEmptyText());
    EXPECT_TRUE(empty->isVisible());
    // Once built, the chart view is kept but hidden when the takings go away.
    EXPECT_FALSE(chart.chartView()->isVisible());
    EXPECT_TRUE(chart.shownLabels().isEmpty());
    EXPECT_TRUE(chart.shownFen().isEmpty());
    EXPECT_LT(chart.height(), 180);
    chart.setBreakdown(kCases[1].breakdown);
    EXPECT_EQ(chart.shownLabels(), kCases[1].labels);
}

}  // namespace
