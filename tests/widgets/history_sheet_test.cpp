/*
 * Tests the order history sheet against a fake service. Each test first registers replies for the
 * orders route and then opens the sheet. It then drives the range chips, the day picker, search,
 * the pager and the reprint buttons, and checks two things: the query values the service recorded
 * and the texts and states the sheet shows. Replies must be registered before open(), because
 * open() waits for the first list load to end. Every later check compares against the requests
 * recorded after that load.
 */
#include "features/common/day_picker.h"
#include "features/common/pager.h"
#include "features/history/history_sheet.h"
#include "support/async.h"
#include "support/screenshot.h"
#include "support/service_fixture.h"
#include "support/sheet_host.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

using nlohmann::json;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// List requests are GETs on this route; reprints are POSTs on the same route plus
// "/<id>/print_order_page".
const std::string kOrders = "/api/merchant/mall/v1/mall_orders";

// Formats a date the way the range query values are compared, e.g. 2024-05-01.
std::string day(QDate date) {
    return date.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

// Builds one order. Only id 1 gets a nickname. A fee of 15.5 with two items is what the cards
// render as "¥15.50" and "乐事薯片 等 2 项". Any type other than "onsite" gets the online label, and
// that is what removes the reprint button.
json order(qint64 id, const char* type = "onsite") {
    return {{"id", id},
            {"trade_no", "PS" + std::to_string(id)},
            {"total_fee", 15.5},
            {"status", "checkouted"},
            {"status_zh", "已完成"},
            {"order_type", type},
            {"order_type_zh", std::string(type) == "onsite" ? "门店订单" : "线上订单"},
            {"user_weixin_nickname", id == 1 ? "阿芳" : ""},
            {"created_at", "2025-03-07 10:00:00"},
            {"mall_order_items",
             {{{"mall_product_name", "乐事薯片"}}, {{"mall_product_name", "雪碧"}}}}};
}

// Wraps orders in a success envelope; total_count, not the size of orders, is what the pager
// counts pages from.
Reply page(std::vector<json> orders, qint64 total) {
    return Reply::json({{"code", 0}, {"data", orders}, {"total_count", total}});
}

// The fixed 1000x800 window is what the 88 % height check is measured against.
class HistorySheetTest : public testsupport::SheetHostTest, protected testsupport::ServiceFixture {
protected:
    HistorySheetTest() : SheetHostTest(QSize(1000, 800)) {}

    // Opens the sheet, takes it from the host's top and waits for its first load to end, so every
    // test begins with exactly one list request recorded. An ASSERT failure here leaves only this
    // helper, not the calling test.
    void open() {
        testsupport::keepAwaiting(showHistorySheet(window.get(), api), &done);
        sheet = topContent<HistorySheet>();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    }

    // Both helpers read the GET requests the service recorded on the list route; lastRequest is
    // only used after open() has produced at least one.
    RecordedRequest lastRequest() const { return service.requests("GET", kOrders).back(); }
    std::size_t requestCount() const { return service.requests("GET", kOrders).size(); }

    // Picks `date` on the first or last day button, as the operator does.
    void pick(bool first, QDate date) {
        QPushButton* button =
            first ? sheet->rangeBar()->firstButton() : sheet->rangeBar()->lastButton();
        QTest::mouseClick(button, Qt::LeftButton);
        // The day button opens a DayPicker overlay on top of the sheet; its calendar can only be
        // reached once that overlay is the top content.
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<DayPicker*>(host->topContent()); }));
        QCalendarWidget* calendar = qobject_cast<DayPicker*>(host->topContent())->calendar();
        calendar->setSelectedDate(date);
        // setSelectedDate alone does not emit activated, so the signal is emitted by hand to
        // confirm the choice as a double-click or Enter would.
        emit calendar->activated(date);
        // The picker closes on activation and the sheet must be back on top before the next step.
        ASSERT_TRUE(waitUntil([&] { return host->topContent() == sheet; }));
    }

    bool done = false;
    HistorySheet* sheet = nullptr;
};

// The first request covers today on both ends, sends an empty search_key exactly once, and asks
// for page 1 with 20 per page.
TEST_F(HistorySheetTest, opensOnTodayAndTheChipsAskForTheirDays) {
    service.on("GET", kOrders, page({order(1)}, 1));
    open();
    const QDate today = QDate::currentDate();
    RecordedRequest first = lastRequest();
    EXPECT_EQ(first.queryValue("search_key"), "");
    EXPECT_EQ(first.query.count("search_key"), 1u);
    EXPECT_EQ(first.queryValue("begin_at"), day(today));
    EXPECT_EQ(first.queryValue("end_at"), day(today));
    EXPECT_EQ(first.queryValue("page"), "1");
    EXPECT_EQ(first.queryValue("per"), "20");
    EXPECT_TRUE(sheet->rangeBar()->chip(DayRange::Preset::today)->isChecked());

    // Week runs from six days back through today, i.e. seven days. The repeated week row checks
    // that clicking the chip already chosen still sends a new request.
    const struct {
        DayRange::Preset preset;
        QDate begin;
        QDate end;
    } chips[] = {{DayRange::Preset::yesterday, today.addDays(-1), today.addDays(-1)},
                 {DayRange::Preset::week, today.addDays(-6), today},
                 {DayRange::Preset::week, today.addDays(-6), today},  // the chosen one again
                 {DayRange::Preset::today, today, today}};
    for (const auto& chip : chips) {
        const std::size_t before = requestCount();
        QTest::mouseClick(sheet->rangeBar()->chip(chip.preset), Qt::LeftButton);
        // Waits for exactly one new request per click and for that load to end, so lastRequest is
        // the chip's own.
        ASSERT_TRUE(waitUntil([&] { return requestCount() == before + 1 && !sheet->isLoading(); }));
        EXPECT_EQ(lastRequest().queryValue("begin_at"), day(chip.begin));
        EXPECT_EQ(lastRequest().queryValue("end_at"), day(chip.end));
        EXPECT_EQ(lastRequest().queryValue("page"), "1");
        EXPECT_TRUE(sheet->rangeBar()->chip(chip.preset)->isChecked());
    }

    // A first day after the last one takes the last one with it; no chip is chosen then.
    pick(true, today.addDays(1));
    // With tomorrow as the first day and today as the last, the last day is moved to tomorrow too,
    // so both ends read tomorrow.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    EXPECT_EQ(lastRequest().queryValue("begin_at"), day(today.addDays(1)));
    EXPECT_EQ(lastRequest().queryValue("end_at"), day(today.addDays(1)));
    EXPECT_EQ(sheet->filters().range.preset, DayRange::Preset::custom);
    for (auto preset : {DayRange::Preset::today, DayRange::Preset::yesterday, DayRange::Preset::week}) {
        EXPECT_FALSE(sheet->rangeBar()->chip(preset)->isChecked());
    }
    // The first day button is marked with the "custom" property once the range no longer matches a
    // chip.
    EXPECT_TRUE(sheet->rangeBar()->firstButton()->property("custom").toBool());
    // Picking 2024-05-01 as the last day, which is before the first day (tomorrow), pulls the
    // first day back with it, so both ends become 2024-05-01.
    pick(false, QDate(2024, 5, 1));
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    EXPECT_EQ(lastRequest().queryValue("begin_at"), "2024-05-01");
    EXPECT_EQ(lastRequest().queryValue("end_at"), "2024-05-01");

    // Enter in the search field asks for page 1 of the trimmed word.
    sheet->searchField()->setText(QStringLiteral(" 阿芳 "));
    QTest::keyClick(sheet->searchField(), Qt::Key_Return);
    // Waits on the query value itself, so the check passes only once the spaces around the word
    // have been trimmed.
    ASSERT_TRUE(waitUntil([&] { return lastRequest().queryValue("search_key") == "阿芳"; }));
}

// Page n answers with ids n*100+1 (onsite) and n*100+2 (online) and a total of 41. At 20 per page
// that is 3 pages, and page 3 starts with 301.
TEST_F(HistorySheetTest, pagesOfTwentyAndCardsForEachKindOfOrder) {
    service.on("GET", kOrders, [](const RecordedRequest& request) {
        const int number = std::stoi(request.queryValue("page"));
        return page({order(number * 100 + 1), order(number * 100 + 2, "online")}, 41);
    });
    open();
    Pager* pager = sheet->pager();
    EXPECT_EQ(pager->positionText(), QStringLiteral("1 / 3"));
    EXPECT_FALSE(pager->previousButton()->isEnabled());
    EXPECT_TRUE(pager->nextButton()->isEnabled());
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("pagerCount"))->text(),
              QStringLiteral("共 41 单"));

    const QList<HistoryOrderCard*> cards = sheet->cards();
    ASSERT_EQ(cards.size(), 2);
    // The onsite card shows the fee with two decimals and the first item name with the item count;
    // the online card has no reprint button and says why instead.
    EXPECT_TRUE(cards[0]->texts().contains(QStringLiteral("¥15.50")));
    EXPECT_TRUE(cards[0]->texts().contains(QStringLiteral("乐事薯片 等 2 项")));
    EXPECT_NE(cards[0]->reprintButton(), nullptr);
    EXPECT_EQ(cards[1]->reprintButton(), nullptr);
    EXPECT_TRUE(cards[1]->texts().contains(QStringLiteral("线上单不支持补打")));
    // Waits until the second card is shown so the screenshot and the height checks see a laid-out
    // sheet.
    ASSERT_TRUE(waitUntil([&] { return sheet->cards().at(1)->isVisible(); }));
    testsupport::saveScreenshot(window.get(), QStringLiteral("history_sheet"));
    // The sheet takes 88 % of the window and every card its whole height.
    EXPECT_EQ(sheet->height(), static_cast<int>(window->height() * 0.88));
    for (HistoryOrderCard* card : sheet->cards()) {
        EXPECT_GE(card->height(), card->sizeHint().height());
    }

    // Two clicks on next ask for pages 2 and 3, after which next is disabled at "3 / 3".
    for (int expected : {2, 3}) {
        QTest::mouseClick(pager->nextButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
        EXPECT_EQ(lastRequest().queryValue("page"), std::to_string(expected));
    }
    EXPECT_EQ(pager->positionText(), QStringLiteral("3 / 3"));
    EXPECT_FALSE(pager->nextButton()->isEnabled());
    EXPECT_EQ(sheet->cards().at(0)->orderId(), 301);

    // A chip goes back to page 1.
    QTest::mouseClick(sheet->rangeBar()->chip(DayRange::Preset::week), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    EXPECT_EQ(lastRequest().queryValue("page"), "1");
}

// Order 1's reprint answers after 300 ms, which holds the sheet in its reprinting state. Order 2's
// reprint answers with code 50001 and a message, which the failure toast must repeat.
TEST_F(HistorySheetTest, reprintsOneCounterOrderAtATime) {
    service.on("GET", kOrders, page({order(1), order(2)}, 2));
    Reply slow = Reply::envelope(nullptr);
    slow.delay = std::chrono::milliseconds(300);
    service.on("POST", kOrders + "/1/print_order_page", slow);
    service.on("POST", kOrders + "/2/print_order_page",
               Reply::json({{"code", 50001}, {"msg", "打印机离线"}}));
    open();

    QTest::mouseClick(sheet->cards().at(0)->reprintButton(), Qt::LeftButton);
    // reprintingId names the order whose reprint is still waiting; while it is set, other cards'
    // reprint buttons are disabled.
    ASSERT_TRUE(waitUntil([&] { return sheet->reprintingId() == 1; }));
    EXPECT_FALSE(sheet->cards().at(1)->reprintButton()->isEnabled());
    emit sheet->cards().at(1)->reprintRequested();  // pressed anyway: nothing happens
    ASSERT_TRUE(waitUntil([&] { return host->toastText() == QStringLiteral("已提交打印"); }));
    EXPECT_FALSE(sheet->reprintingId().has_value());
    // Order 1 was posted once, and the signal emitted on card 2 during the busy time sent nothing.
    EXPECT_EQ(service.requests("POST", kOrders + "/1/print_order_page").size(), 1u);
    EXPECT_TRUE(service.requests("POST", kOrders + "/2/print_order_page").empty());

    QTest::mouseClick(sheet->cards().at(1)->reprintButton(), Qt::LeftButton);
    // A failed reprint shows "补打失败：" followed by the service message and enables the button again.
    ASSERT_TRUE(waitUntil([&] { return host->toastText() == QStringLiteral("补打失败：打印机离线"); }));
    EXPECT_TRUE(sheet->cards().at(1)->reprintButton()->isEnabled());
}

// A reprint whose answer was lost may have printed: it reads as unknown, not as failed, and the
// same order asked again goes under the same key, so the service prints it once. Once the
// service has answered, the next reprint is a new one.
TEST_F(HistorySheetTest, aLostReprintAnswerIsUnknownAndAskedAgainUnderItsKey) {
    service.on("GET", kOrders, page({order(1)}, 1));
    const std::string route = kOrders + "/1/print_order_page";
    // The reply is dropped, so the sheet never gets an answer for this reprint.
    service.on("POST", route, Reply::dropped());
    open();

    QTest::mouseClick(sheet->cards().at(0)->reprintButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !host->toastText().isEmpty(); }));
    EXPECT_EQ(host->toastText(), QStringLiteral("补打结果未知，小票可能已打出，请先查看打印机"));
    EXPECT_FALSE(host->toastText().contains(QStringLiteral("补打失败")));
    // The key the lost request carried; it must not be empty, or the next check could pass on two
    // empty keys.
    const std::string key = service.requests("POST", route).front().header("idempotency-key");
    ASSERT_FALSE(key.empty());

    // The same route now succeeds, so the repeat is answered.
    service.on("POST", route, Reply::envelope(nullptr));
    QTest::mouseClick(sheet->cards().at(0)->reprintButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return host->toastText() == QStringLiteral("已提交打印"); }));
    // The repeat of an unanswered reprint reuses the first key.
    EXPECT_EQ(service.requests("POST", route).back().header("idempotency-key"), key);

    // After an answered reprint, the next one must carry a new key.
    const auto asked = service.requests("POST", route).size();
    QTest::mouseClick(sheet->cards().at(0)->reprintButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        // Waits for the new request and for the reprint state to clear, so the header read below
        // is that request's.
        return service.requests("POST", route).size() == asked + 1 && !sheet->reprintingId();
    }));
    EXPECT_NE(service.requests("POST", route).back().header("idempotency-key"), key);
}

// The list always matches the filters shown: a slow answer for earlier ones is dropped, and a
// count of earlier filters whose own answer failed is not shown as theirs.
TEST_F(HistorySheetTest, answersForFiltersNoLongerChosenAreDroppedAndAFailureMarksTheCountStale) {
    // The handler delays yesterday's reply by 400 ms. While failWeek is set, it fails any range
    // whose two ends differ. Every other request gets two orders.
    const QString yesterday = QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
    std::atomic<bool> failWeek{false};
    service.on("GET", kOrders, [&failWeek, yesterday](const RecordedRequest& request) {
        if (request.queryValue("begin_at") == yesterday.toStdString()) {
            Reply reply = page({order(7)}, 1);
            reply.delay = std::chrono::milliseconds(400);
            return reply;
        }
        if (failWeek && request.queryValue("end_at") != request.queryValue("begin_at")) {
            return Reply::json({{"code", 500}, {"msg", "查询超时"}});
        }
        return page({order(1), order(2)}, 2);
    });
    open();
    QTest::mouseClick(sheet->rangeBar()->chip(DayRange::Preset::yesterday), Qt::LeftButton);
    QTest::mouseClick(sheet->rangeBar()->chip(DayRange::Preset::today), Qt::LeftButton);
    // Three requests: the opening load, yesterday and today. Today's answer arrives first, before
    // the slow yesterday reply.
    ASSERT_TRUE(waitUntil([&] { return requestCount() == 3 && !sheet->isLoading(); }));
    // Waiting 500 ms, past the 400 ms delay, lets the stale yesterday answer arrive; the one-order
    // list must not replace today's two cards.
    QTest::qWait(500);  // yesterday's answer has come and gone
    ASSERT_EQ(sheet->cards().size(), 2);
    EXPECT_TRUE(sheet->rangeBar()->chip(DayRange::Preset::today)->isChecked());

    failWeek = true;
    // Week spans six days back to today, so its ends differ and the handler fails it with code
    // 500.
    QTest::mouseClick(sheet->rangeBar()->chip(DayRange::Preset::week), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->error().has_value(); }));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("historyError"))->text(),
              QStringLiteral("查询超时"));
    // The count from the earlier filter is not shown as the week's; the label reads as stale
    // instead.
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("pagerCount"))->text(),
              QStringLiteral("筛选结果未更新"));

    failWeek = false;
    // Retrying with failWeek cleared brings the count back as "共 2 单".
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("historyRetry")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading() && !sheet->error(); }));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("pagerCount"))->text(),
              QStringLiteral("共 2 单"));
}

// An empty page shows the empty label, and the pager still reads "1 / 1" with both buttons
// disabled.
TEST_F(HistorySheetTest, aDayWithoutOrdersSaysSo) {
    service.on("GET", kOrders, page({}, 0));
    open();
    auto* empty = sheet->findChild<QLabel*>(QStringLiteral("historyEmpty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), QStringLiteral("这段时间没有订单"));
    EXPECT_EQ(sheet->pager()->positionText(), QStringLiteral("1 / 1"));
    EXPECT_FALSE(sheet->pager()->previousButton()->isEnabled());
    EXPECT_FALSE(sheet->pager()->nextButton()->isEnabled());
}

// Pages are the total divided by 20, rounded up, with at least one page. So 0 and -3 give 1, 20
// gives 1, 21 gives 2 and 41 gives 3.
TEST(PagerPages, TwentyToAPage) {
    const struct {
        qint64 total;
        int pages;
    } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {20, 1}, {21, 2}, {40, 2}, {41, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(Pager::pagesFor(c.total), c.pages) << c.total;
    }
}

}  // namespace

namespace {

// Each card says how the order was paid, named as the cart names the methods; a code the
// terminal does not know is shown as sent, and no method shows nothing.
TEST_F(HistorySheetTest, cardsNameHowTheOrderWasPaid) {
    // Known codes map to the cart's names. An unknown code is shown as sent, and the markup case
    // checks that it is not rendered as rich text. An empty code shows no label.
    const struct {
        const char* code;
        const char* shown;
    } cases[] = {{"cash", "现金"}, {"wepay", "微信"}, {"alipay", "支付宝"},
                 {"moneybag", "余额"}, {"voucher", "券码核销"}, {"gift_card", "礼品卡"},
                 {"<b>card</b>", "<b>card</b>"}, {"", ""}};
    std::vector<json> orders;
    qint64 id = 1;
    for (const auto& c : cases) {
        // Ids start at 1 and rise, so each case gets its own order and the cards follow the case
        // order.
        json one = order(id++);
        one["pay_method"] = c.code;
        orders.push_back(one);
    }
    service.on("GET", kOrders, page(orders, qint64(orders.size())));
    open();
    const QList<HistoryOrderCard*> cards = sheet->cards();
    ASSERT_EQ(cards.size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < cards.size(); ++i) {
        auto* method = cards[i]->findChild<QLabel*>(QStringLiteral("historyPayMethod"));
        // An empty expected text means the card has no pay method label at all.
        if (QString::fromUtf8(cases[i].shown).isEmpty()) {
            EXPECT_EQ(method, nullptr) << i;
            continue;
        }
        ASSERT_NE(method, nullptr) << i;
        EXPECT_EQ(method->text(), QString::fromUtf8(cases[i].shown));
        // Plain text format keeps a code like "<b>card</b>" from being rendered as markup.
        EXPECT_EQ(method->textFormat(), Qt::PlainText);
    }
}

}  // namespace
