/*
 * Tests DailyReportSheet against a service double. open shows the sheet over the host window
 * without blocking and takes it from the host's top content, and openWith first sets the daily
 * report answer, then waits until loading ends. The tests cover the summary, shift rows, chart and
 * slip buttons, picking a day through DayPicker, dropping answers for a day no longer chosen, and
 * retrying after an error.
 */
#include "features/common/day_picker.h"
#include "features/shifts/daily_report_sheet.h"
#include "features/shifts/pay_breakdown_chart.h"
#include "features/shifts/shift_summary_block.h"
#include "support/async.h"
#include "support/screenshot.h"
#include "support/service_fixture.h"
#include "support/sheet_host.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using nlohmann::json;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

const std::string kDaily = "/api/merchant/mall/v1/reports/daily";

class DailyReportSheetTest : public testsupport::SheetHostTest,
                             protected testsupport::ServiceFixture {
protected:
    DailyReportSheetTest() : SheetHostTest(QSize(1000, 800)) {}

    void open() {
        // Started without blocking; the sheet stays open for the rest of the test.
        testsupport::keepAwaiting(showDailyReportSheet(window.get(), api), &done);
        sheet = topContent<DailyReportSheet>();
        ASSERT_NE(sheet, nullptr);
    }

    void openWith(json data) {
        service.on("GET", kDaily, Reply::envelope(std::move(data)));
        open();
        // The sheet loads as soon as it opens, so each test starts with its answer already shown.
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    }

    // The summary rows' labels in their order, for comparing the set of rows shown.
    QStringList summaryLabels() const {
        QStringList labels;
        for (const SummaryRow& row : sheet->summaryBlock()->rows()) {
            labels << row.label;
        }
        return labels;
    }

    bool done = false;
    DailyReportSheet* sheet = nullptr;
};

TEST_F(DailyReportSheetTest, opensOnTodayAndShowsADayWithoutShifts) {
    // The answer's own date is junk; the request's date and the header follow the day asked for.
    openWith({{"date", "ignored"},
              {"summary",
               {{"order_count", 4},
                {"revenue", 58.5},
                {"received_amount", 50},
                {"pay_breakdown",
                 {{{"label", "现金"}, {"count", 3}, {"amount", 35.5}},
                  {{"label", "微信支付"}, {"count", 1}, {"amount", 14.5}}}}}},
              {"shifts", json::array()}});
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(service.requests("GET", kDaily).at(0).queryValue("date"), today.toStdString());
    EXPECT_EQ(sheet->dayButton()->text(), today);
    ASSERT_NE(sheet->summaryBlock(), nullptr);
    EXPECT_EQ(sheet->summaryBlock()->title(), QStringLiteral("当天汇总"));
    // Row 1 is the revenue, written with two decimals and a currency sign.
    EXPECT_EQ(sheet->summaryBlock()->rows().at(1).value, QStringLiteral("¥58.50"));
    auto* none = sheet->findChild<QLabel*>(QStringLiteral("dailyNoShifts"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), QStringLiteral("当天没有开班记录"));
    EXPECT_TRUE(sheet->shiftRows().isEmpty());

    // Beside the figures, the same takings as bars; under them, the slip to print or keep.
    ASSERT_NE(sheet->chart(), nullptr);
    // The chart works in fen: 35.5 gives 3550 and 14.5 gives 1450.
    EXPECT_EQ(sheet->chart()->shownFen(), (QList<qint64>{3550, 1450}));
    EXPECT_EQ(sheet->chart()->shownLabels().size(), 2);
    EXPECT_NE(sheet->findChild<QPushButton*>(QStringLiteral("slipSave")), nullptr);
    EXPECT_NE(sheet->findChild<QPushButton*>(QStringLiteral("slipPrint")), nullptr);
    testsupport::saveScreenshot(window.get(), QStringLiteral("daily_report"));
}

TEST_F(DailyReportSheetTest, shiftRowsShowWhoWhenAndTheTill) {
    // Four entries: an open shift with a name, a closed shift with only an id and a −0.5
    // difference, a closed shift with neither and all zeros, and a plain string, which is dropped.
    openWith({{"shifts",
               {{{"admin_name", "小王"},
                 {"status", "open"},
                 {"start_time", "08:00"},
                 {"opening_cash", 100}},
                {{"admin_id", 9},
                 {"status", "closed"},
                 {"start_time", "08:05"},
                 {"end_time", "16:00"},
                 {"opening_cash", 200},
                 {"closing_cash", 299.5},
                 {"cash_difference", -0.5}},
                {{"status", "closed"},
                 {"start_time", "16:00"},
                 {"end_time", "23:00"},
                 {"opening_cash", 0},
                 {"closing_cash", 0},
                 {"cash_difference", 0}},
                "junk"}}});
    // Without a summary the totals are zero and there is no cash section.
    EXPECT_EQ(summaryLabels(), (QStringList{"订单数", "营业额", "已收金额"}));
    EXPECT_EQ(sheet->summaryBlock()->rows().at(0).value, QStringLiteral("0 单"));

    const QList<DailyShiftRow*> rows = sheet->shiftRows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->texts(),
              (QStringList{"小王", "进行中", "08:00 ~ —", "期初 ¥100.00"}));
    // An open shift has no difference yet and is not abnormal.
    EXPECT_FALSE(rows[0]->isAbnormal());
    EXPECT_EQ(rows[1]->texts(), (QStringList{"操作员 9", "已交班", "08:05 ~ 16:00", "期初 ¥200.00",
                                             "实点 ¥299.50", "差异 −¥0.50"}));
    // A non-zero cash difference marks the row abnormal; the zero difference in the third row does
    // not.
    EXPECT_TRUE(rows[1]->isAbnormal());
    // Without a name or an id, the label keeps its prefix with nothing after it.
    EXPECT_EQ(rows[2]->texts().at(0), QStringLiteral("操作员 "));
    EXPECT_EQ(rows[2]->texts().back(), QStringLiteral("差异 ¥0.00"));
    EXPECT_FALSE(rows[2]->isAbnormal());
}

// The header's day and the body always agree: the answer for a day no longer chosen is
// dropped, however late it comes.
TEST_F(DailyReportSheetTest, aQuickChangeOfDayShowsOnlyTheLastDaysAnswer) {
    // Answers by the date asked: that day gets 1 order after 400 ms, any other day gets 2 orders
    // at once.
    service.on("GET", kDaily, [](const testsupport::RecordedRequest& request) {
        const std::string day = request.queryValue("date");
        Reply reply = Reply::envelope(
            {{"summary", {{"order_count", day == "2025-03-01" ? 1 : 2}}}, {"shifts", json::array()}});
        reply.delay = std::chrono::milliseconds(day == "2025-03-01" ? 400 : 0);
        return reply;
    });
    open();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    // Asked back to back, the first day's answer arrives after the second's.
    sheet->showDay(QDate(2025, 3, 1));
    sheet->showDay(QDate(2025, 3, 2));
    EXPECT_EQ(sheet->dayButton()->text(), QStringLiteral("2025-03-02"));
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    // Three requests: today's at open, then one for each of the two days.
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kDaily).size() == 3; }));
    // Waits past the 400 ms delay, so the stale answer has arrived and been ignored.
    QTest::qWait(500);  // the first day's answer has come and gone
    EXPECT_EQ(sheet->report()->summary.orderCount, 2);
    EXPECT_EQ(sheet->summaryBlock()->rows().at(0).value, QStringLiteral("2 单"));
    EXPECT_EQ(sheet->dayButton()->text(), QStringLiteral("2025-03-02"));
}

TEST_F(DailyReportSheetTest, theDayButtonPicksADayFrom2024UntilTomorrow) {
    openWith({{"shifts", json::array()}});
    QTest::mouseClick(sheet->dayButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<DayPicker*>(host->topContent()); }));
    QCalendarWidget* calendar = qobject_cast<DayPicker*>(host->topContent())->calendar();
    EXPECT_EQ(calendar->minimumDate(), QDate(2024, 1, 1));
    // The latest day offered is tomorrow, taken from the current date and time.
    EXPECT_EQ(calendar->maximumDate(), QDateTime::currentDateTime().addDays(1).date());
    EXPECT_EQ(calendar->selectedDate(), QDate::currentDate());

    // Dismissed: nothing changes.
    host->dismissTop();
    QTest::qWait(20);
    EXPECT_EQ(service.requests("GET", kDaily).size(), 1u);

    QTest::mouseClick(sheet->dayButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<DayPicker*>(host->topContent()); }));
    calendar = qobject_cast<DayPicker*>(host->topContent())->calendar();
    calendar->setSelectedDate(QDate(2024, 2, 29));
    // Emitting activated stands for the user confirming the selected day.
    emit calendar->activated(calendar->selectedDate());
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kDaily).size() == 2u; }));
    EXPECT_EQ(service.requests("GET", kDaily).at(1).queryValue("date"), "2024-02-29");
    EXPECT_EQ(sheet->dayButton()->text(), QStringLiteral("2024-02-29"));
}

TEST_F(DailyReportSheetTest, aFailedDayIsAskedForAgainByRetry) {
    // The error's message is shown as it comes from the service.
    service.on("GET", kDaily, Reply::json({{"code", 500}, {"msg", "统计服务繁忙"}}));
    open();
    ASSERT_TRUE(waitUntil([&] { return sheet->error().has_value(); }));
    auto* error = sheet->findChild<QLabel*>(QStringLiteral("dailyError"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), QStringLiteral("统计服务繁忙"));
    // Changing the day while in error fails again, but the chosen day is kept.
    sheet->showDay(QDate(2025, 3, 7));
    ASSERT_TRUE(waitUntil([&] { return sheet->error().has_value(); }));

    service.on("GET", kDaily, Reply::envelope({{"shifts", json::array()}}));
    auto* retry = sheet->findChild<QPushButton*>(QStringLiteral("dailyRetry"));
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->report().has_value() && !sheet->isLoading(); }));
    // Retry asks again for the day last chosen, not for today.
    EXPECT_EQ(service.requests("GET", kDaily).back().queryValue("date"), "2025-03-07");
}

}  // namespace
