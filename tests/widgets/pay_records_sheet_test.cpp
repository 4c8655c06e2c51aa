/*
 * Drives the payment-records sheet end to end against a fake HTTP service. Each test stubs the
 * records endpoint, opens the sheet in a hosted window and waits for loads by counting recorded
 * requests, then checks the query sent, the labels, rows, pager and layout. The client's log sink
 * collects answer lines, so a test can tell that an answer reached the sheet even when the sheet
 * drops it. A shared atomic gate lets a handler hold its reply while the test thread carries on.
 * The export fixture serves 25 records over two pages, drives the save dialog, and checks
 * progress, toasts and the written file.
 */
#include "core/api/api_client.h"
#include "features/common/day_picker.h"
#include "features/common/day_range.h"
#include "features/common/pager.h"
#include "features/payments/pay_records_export_dialog.h"
#include "features/payments/pay_records_sheet.h"
#include "support/async.h"
#include "support/fake_service.h"
#include "support/screenshot.h"
#include "support/sheet_host.h"

#include <QCalendarWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QDir>
#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using nlohmann::json;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// Every stub and every request count below is keyed on this path with GET.
const std::string kRecords = "/api/merchant/mall/v1/pos_pay_records";

// Builds one page's envelope body: total_count drives the pager at 20 per page, totals become the
// summary's per-method entries, and amount becomes the summary total. The defaults give an empty
// page of zero records.
json pageOf(qint64 total, json records = json::array(), json totals = json::array(),
            double amount = 0) {
    return {{"total_count", total},
            {"total_amount", amount},
            {"totals", std::move(totals)},
            {"records", std::move(records)}};
}

// A successful record with no method code, time or order numbers, so its row's fourth text is
// empty, as later expectations show.
json paymentOf(const char* label, double amount) {
    return {{"amount", amount}, {"payment_method_label", label}, {"status", "success"}};
}

// Same yyyy-MM-dd form the sheet sends as start_date/end_date and shows on the day buttons.
std::string todayText() {
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

class PayRecordsSheetTest : public testsupport::SheetHostTest {
protected:
    // A fixed 800 px window height makes the sheet's height cap 0.88 × 800 = 704 px in the layout
    // tests.
    PayRecordsSheetTest() : SheetHostTest(QSize(1000, 800)) {}

    void TearDown() override {
        // Opens the gate before the base teardown, so no stub handler is left spinning on it.
        gateOpen = true;
        SheetHostTest::TearDown();
    }

    static ApiClientOptions logging(QStringList* answers) {
        // Only the log sink is set; every other option keeps its default.
        ApiClientOptions options;
        // The client notes each answer just before handing it on: a line here means the
        // sheet has had it.
        options.logSink = [answers](const QString& line) {
            if (line.startsWith(QLatin1String("<--"))) {
                *answers << line;
            }
        };
        return options;
    }

    // The sheet starts its first load as it opens, so a test must set its stub before calling
    // this. Its result is awaited into `done`, and the sheet is taken from the host's top content.
    void open() {
        testsupport::keepAwaiting(showPayRecordsSheet(window.get(), api), &done);
        sheet = topContent<PayRecordsSheet>();
        ASSERT_NE(sheet, nullptr);
    }

    // Serves the same page to every request, then returns once the first load is over; the request
    // count is 1 at that point.
    void openWith(json page) {
        service.on("GET", kRecords, Reply::envelope(std::move(page)));
        open();
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    }

    // All GETs to the records endpoint so far, in the order sent.
    std::vector<testsupport::RecordedRequest> asked() const {
        return service.requests("GET", kRecords);
    }

    // True only when exactly `requests` have been sent and none is still loading. The exact count
    // matters: right after a click, the previous load's finished state must not pass the wait
    // before the new request goes out.
    bool loadedAfter(size_t requests) const {
        if (asked().size() != requests || sheet->isLoading()) {
            return false;
        }
        // What came is shown too: a layout shows a new child by a posted call, which a loaded
        // answer may not have met yet (seen under the sanitizers).
        QCoreApplication::sendPostedEvents();
        return true;
    }

    // A label of the sheet shown now: a replaced summary may linger, hidden, until its
    // deferred deletion runs.
    QString labelText(const char* name) const {
        // Takes the first match that is visible within the sheet and skips hidden leftovers.
        for (auto* label : sheet->findChildren<QLabel*>(QLatin1String(name))) {
            if (label->isVisibleTo(sheet)) {
                return label->text();
            }
        }
        return QString();
    }

    // Texts of the per-method entries inside the summary card; empty when no card exists, as after
    // a malformed answer.
    QStringList totalsEntries() const {
        QStringList texts;
        if (sheet->summaryCard()) {
            for (auto* entry :
                 sheet->summaryCard()->findChildren<QLabel*>(QStringLiteral("payRecordsTotalsEntry"))) {
                texts << entry->text();
            }
        }
        return texts;
    }

    // Per row: amount, method, status tag, detail line, and the staff name when the record has
    // one.
    QList<QStringList> rowTexts() const {
        QList<QStringList> texts;
        for (PayRecordRow* row : sheet->rows()) {
            texts << row->texts();
        }
        return texts;
    }

    testsupport::FakeService service;
    // Filled by the log sink with the "<--" lines only.
    QStringList answers;
    // The client points at the fake service; its second argument always yields an empty optional.
    ApiClient api{AppConfig{service.qBaseUrl()}, [] { return std::optional<QString>(); },
                  logging(&answers)};
    // Read by handlers that spin on another thread, hence atomic. Tests set it true to release
    // held replies.
    std::atomic<bool> gateOpen{false};
    // Written by keepAwaiting when the sheet's awaited result arrives.
    bool done = false;
    PayRecordsSheet* sheet = nullptr;
};

TEST_F(PayRecordsSheetTest, opensOnTodayForEveryMethodWithAnEmptyKeywordOnPageOne) {
    openWith(pageOf(2,
                    {{{"amount", 12.5},
                      {"payment_method", "cash"},
                      {"status", "success"},
                      {"out_trade_no", "M2025030700012"},
                      {"admin_name", "小王"},
                      {"created_at", "2025-03-07 10:12:00"}},
                     {{"amount", 8},
                      {"payment_method", "wxpay"},
                      {"status", "pending"},
                      {"trade_no", "PS0012"},
                      {"created_at", "2025-03-07 10:15:00"}}},
                    {{{"payment_method", "cash"}, {"label", "现金"}, {"amount", 12.5}},
                     {{"label", "微信"}, {"amount", 8}}},
                    20.5));
    // Opening sends exactly one request; the checks below pin its defaults.
    ASSERT_EQ(asked().size(), 1u);
    const testsupport::RecordedRequest first = asked().front();
    EXPECT_EQ(first.queryValue("start_date"), todayText());
    EXPECT_EQ(first.queryValue("end_date"), todayText());
    // Count 1 shows the keyword key is sent even when empty.
    EXPECT_EQ(first.query.count("keyword"), 1u);
    EXPECT_EQ(first.queryValue("keyword"), "");
    EXPECT_EQ(first.queryValue("page"), "1");
    EXPECT_EQ(first.queryValue("per"), "20");
    // "All methods" is sent by leaving payment_method out, not by an empty value.
    EXPECT_EQ(first.query.count("payment_method"), 0u);

    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("sheetTitle"))->text(),
              QStringLiteral("收款记录"));
    EXPECT_EQ(sheet->searchField()->placeholderText(), QStringLiteral("单号 / 商户单号 / 微信单号"));
    QStringList chips;
    // The empty code stands for the "all" chip, looked up with nullopt. Only that chip starts
    // checked.
    for (const char* code : {"", "cash", "wxpay", "alipay", "moneybag"}) {
        QPushButton* chip = sheet->methodChip(
            *code ? std::optional<QString>(QString::fromUtf8(code)) : std::nullopt);
        ASSERT_NE(chip, nullptr) << code;
        chips << chip->text();
        EXPECT_EQ(chip->isChecked(), !*code) << code;
    }
    EXPECT_EQ(chips, (QStringList{"全部", "现金", "微信", "支付宝", "余额"}));
    EXPECT_EQ(sheet->dayRange()->firstButton()->text().toStdString(), todayText());
    EXPECT_EQ(sheet->dayRange()->lastButton()->text().toStdString(), todayText());
    EXPECT_EQ(sheet->exportButton()->text(), QStringLiteral("导出CSV"));

    ASSERT_NE(sheet->summaryCard(), nullptr);
    // A summary replaced on a busy machine shows once its predecessor's deletion has run.
    ASSERT_TRUE(waitUntil([&] { return !labelText("payRecordsTotalAmount").isEmpty(); }));
    // 20.5 is shown with two decimals and a yuan sign.
    EXPECT_EQ(labelText("payRecordsTotalAmount"), QStringLiteral("¥20.50"));
    EXPECT_EQ(labelText("payRecordsTotalCount"), QStringLiteral("共 2 笔"));
    EXPECT_EQ(totalsEntries(), (QStringList{"现金 ¥12.50", "微信 ¥8.00"}));
    EXPECT_EQ(labelText("payRecordsStale"), QString());
    // The second record has no admin_name, so its row has four texts. The detail joins time and
    // the order numbers with " · ", with out_trade_no and trade_no each under its own label.
    EXPECT_EQ(rowTexts(),
              (QList<QStringList>{{"¥12.50", "现金", "已收款",
                                   "2025-03-07 10:12:00 · 商户单号 M2025030700012", "小王"},
                                  {"¥8.00", "微信", "待收款", "2025-03-07 10:15:00 · 单号 PS0012"}}));
    // total 2 at 20 per page gives a single page.
    EXPECT_EQ(sheet->pager()->positionText(), QStringLiteral("1 / 1"));

    // The content's own height, well below the cap: every row shows without scrolling.
    auto* scroll = sheet->findChild<QScrollArea*>(QStringLiteral("payRecordsScroll"));
    ASSERT_NE(scroll, nullptr);
    // A maximum of 0 means the scroll area needs no scrolling.
    EXPECT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() == 0; }))
        << scroll->verticalScrollBar()->maximum();
    // The sheet stays below the 704 px cap when its content is short.
    EXPECT_LT(sheet->height(), static_cast<int>(window->height() * 0.88));
    testsupport::saveScreenshot(window.get(), QStringLiteral("pay_records"));
}

TEST_F(PayRecordsSheetTest, pagesOfTwentyAndThePagerButtons) {
    // Each case: the total_count served, the pager text expected, and whether "next" is enabled.
    // Pages are the total divided by 20, rounded up and never below one: 20→1, 21→2, 0→1, 41→3.
    const struct {
        qint64 total;
        const char* position;
        bool next;
    } cases[] = {{20, "1 / 1", false}, {21, "1 / 2", true}, {0, "1 / 1", false},
                 {41, "1 / 3", true}};
    openWith(pageOf(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        service.on("GET", kRecords, Reply::envelope(pageOf(c.total, {paymentOf("现金", 1)})));
        const size_t before = asked().size();
        // Choosing "all" again still reloads page one, which gives each case a fresh request.
        sheet->chooseMethod(std::nullopt);
        // before + 1 waits for this case's own request and not the previous case's finished state.
        ASSERT_TRUE(waitUntil([&] { return loadedAfter(before + 1); }));
        EXPECT_EQ(sheet->pager()->positionText(), QString::fromUtf8(c.position));
        EXPECT_FALSE(sheet->pager()->previousButton()->isEnabled());
        EXPECT_EQ(sheet->pager()->nextButton()->isEnabled(), c.next);
    }

    // Turning a page: both buttons rest while it loads.
    QTest::mouseClick(sheet->pager()->nextButton(), Qt::LeftButton);
    // Loading is set as soon as the click is handled, before the answer, and both pager buttons
    // are disabled for the whole load.
    EXPECT_TRUE(sheet->isLoading());
    EXPECT_FALSE(sheet->pager()->previousButton()->isEnabled());
    EXPECT_FALSE(sheet->pager()->nextButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    EXPECT_EQ(asked().back().queryValue("page"), "2");
    EXPECT_EQ(sheet->pager()->positionText(), QStringLiteral("2 / 3"));
    // On page 2 of 3 both directions are open.
    EXPECT_TRUE(sheet->pager()->previousButton()->isEnabled());
    EXPECT_TRUE(sheet->pager()->nextButton()->isEnabled());
}

TEST_F(PayRecordsSheetTest, nothingMatchingShowsTheEmptyTextAndOnePageOfOne) {
    openWith(pageOf(0));
    // An empty result shows the empty text with no rows, zero totals and a single disabled page.
    EXPECT_EQ(labelText("payRecordsEmpty"), QStringLiteral("这段时间没有收款"));
    EXPECT_TRUE(sheet->rows().isEmpty());
    EXPECT_EQ(labelText("payRecordsTotalAmount"), QStringLiteral("¥0.00"));
    EXPECT_EQ(labelText("payRecordsTotalCount"), QStringLiteral("共 0 笔"));
    EXPECT_TRUE(totalsEntries().isEmpty());
    EXPECT_EQ(sheet->pager()->positionText(), QStringLiteral("1 / 1"));
    EXPECT_FALSE(sheet->pager()->previousButton()->isEnabled());
    EXPECT_FALSE(sheet->pager()->nextButton()->isEnabled());
}

TEST_F(PayRecordsSheetTest, rowsNameTheMethodAndTagTheStatus) {
    // Rows that are not flagged keep the theme's plain border colour.
    const QRgb neutral = AppTheme::border;
    // Each case: one record, the row texts it must produce, its tag and border colours, and
    // whether its tag background falls in the amber hue band. The cases cover a label overriding
    // the method name, rounding of 0.1 + 0.2 to 0.30, an unknown code shown as is, a missing
    // method, an unknown status shown raw, empty fields left out of the detail line, and negative
    // amounts written with a minus sign.
    const struct {
        json record;
        QStringList texts;
        QRgb tag;
        QRgb border;
        bool amberTag;
    } cases[] = {
        {{{"amount", 12.5},
          {"payment_method", "cash"},
          {"payment_method_label", "现金（钱箱）"},
          {"status", "success"},
          {"trade_no", "PS0501"},
          {"out_trade_no", "M1"},
          {"admin_name", "小王"},
          {"created_at", "2025-03-07 09:59:00"}},
         {"¥12.50", "现金（钱箱）", "已收款", "2025-03-07 09:59:00 · 单号 PS0501 · 商户单号 M1",
          "小王"},
         AppTheme::success,
         neutral,
         false},
        {{{"amount", 0.1 + 0.2},
          {"payment_method", "unionpay"},
          {"status", "pending"},
          {"out_trade_no", ""},
          {"admin_name", ""},
          {"created_at", "2025-03-07 10:00:00"}},
         {"¥0.30", "unionpay", "待收款", "2025-03-07 10:00:00"},
         AppTheme::error,
         AppTheme::error,
         true},
        {{{"amount", 3}, {"status", "failed"}, {"created_at", "10:01"}},
         {"¥3.00", "未知", "未完成", "10:01"},
         AppTheme::error,
         neutral,
         false},
        {{{"amount", 4}, {"payment_method", "moneybag"}, {"status", "closed"}},
         {"¥4.00", "余额", "closed", ""},
         AppTheme::success,
         neutral,
         false},
        // Money paid back: a minus amount and the brand's tag, never the green of money taken;
        // a payout waiting for its retry is marked as still owed.
        {{{"amount", -5}, {"payment_method", "cash"}, {"status", "refunded"}, {"out_trade_no", "R1"}},
         {"−¥5.00", "现金", "已退款", "商户单号 R1"},
         AppTheme::brand,
         neutral,
         false},
        {{{"amount", -0.3}, {"payment_method", "wxpay"}, {"status", "refund_failed"}},
         {"−¥0.30", "微信", "退款失败", ""},
         AppTheme::error,
         AppTheme::error,
         false},
    };
    // Records keep the order of the cases, so row i is checked against case i.
    json records = json::array();
    for (const auto& c : cases) {
        records.push_back(c.record);
    }
    // total_count is 4 while six records are sent: the rows follow the records array, not the
    // count.
    openWith(pageOf(4, records));
    const QList<PayRecordRow*> rows = sheet->rows();
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(std::size(cases)));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.record.dump());
        EXPECT_EQ(rows[i]->texts(), c.texts);
        EXPECT_EQ(rows[i]->tagText(), c.texts.at(2));
        EXPECT_EQ(rows[i]->tagColor(), c.tag);
        EXPECT_EQ(rows[i]->borderColor(), c.border);
        // Hue 35–55 is the amber band. Only the pending case expects its tag background inside it.
        const int hue = QColor::fromRgba(rows[i]->tagBackground()).hue();
        EXPECT_EQ(hue >= 35 && hue <= 55, c.amberTag) << hue;
    }
}

TEST_F(PayRecordsSheetTest, aMethodChipReturnsToPageOneAlsoWhenAlreadyChosen) {
    // 60 records give three pages, so the chip is clicked while on the last one.
    openWith(pageOf(60, {paymentOf("现金", 1)}));
    for (int page : {2, 3}) {
        QTest::mouseClick(sheet->pager()->nextButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
        EXPECT_EQ(asked().back().queryValue("page"), std::to_string(page));
    }
    EXPECT_EQ(sheet->pager()->positionText(), QStringLiteral("3 / 3"));

    QPushButton* wechat = sheet->methodChip(QStringLiteral("wxpay"));
    QTest::mouseClick(wechat, Qt::LeftButton);
    // 1 opening load + 2 page turns + 1 chip click = 4 requests.
    ASSERT_TRUE(waitUntil([&] { return loadedAfter(4); }));
    // A method change resets to page 1 and sends the method code.
    EXPECT_EQ(asked().back().queryValue("page"), "1");
    EXPECT_EQ(asked().back().queryValue("payment_method"), "wxpay");
    EXPECT_TRUE(wechat->isChecked());
    // The chips act as one choice: checking wxpay unchecks "all".
    EXPECT_FALSE(sheet->methodChip(std::nullopt)->isChecked());

    QTest::mouseClick(sheet->pager()->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return loadedAfter(5); }));
    // Clicking the chip that is already checked still reloads, from page 1.
    QTest::mouseClick(wechat, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return loadedAfter(6); }));
    EXPECT_EQ(asked().back().queryValue("page"), "1");
    EXPECT_EQ(asked().back().queryValue("payment_method"), "wxpay");
    EXPECT_TRUE(wechat->isChecked());

    QTest::mouseClick(sheet->methodChip(std::nullopt), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return loadedAfter(7); }));
    // Back on "all", the payment_method key is left out again.
    EXPECT_EQ(asked().back().query.count("payment_method"), 0u);
}

TEST_F(PayRecordsSheetTest, theSearchWordIsSentTrimmedOnEnterOnly) {
    openWith(pageOf(30, {paymentOf("现金", 1)}));
    // Moves to page 2 first, so the return to page 1 below is visible.
    QTest::mouseClick(sheet->pager()->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return loadedAfter(2); }));

    QTest::keyClicks(sheet->searchField(), QStringLiteral("  M2025 "));
    // Typing alone sends nothing; the count stays at 2 after queued events run.
    QCoreApplication::processEvents();
    EXPECT_EQ(asked().size(), 2u);
    QTest::keyClick(sheet->searchField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return loadedAfter(3); }));
    // Surrounding spaces are trimmed before sending, and a search starts again at page 1.
    EXPECT_EQ(asked().back().queryValue("keyword"), "M2025");
    EXPECT_EQ(asked().back().queryValue("page"), "1");
}

TEST_F(PayRecordsSheetTest, aFirstDayAfterTheLastMovesTheLastDayToIt) {
    openWith(pageOf(0));
    const QDate tomorrow = QDate::currentDate().addDays(1);
    QTest::mouseClick(sheet->dayRange()->firstButton(), Qt::LeftButton);
    // The day picker opens as the host's top content, above the sheet.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<DayPicker*>(host->topContent()); }));
    QCalendarWidget* calendar = qobject_cast<DayPicker*>(host->topContent())->calendar();
    EXPECT_EQ(calendar->selectedDate(), QDate::currentDate());
    calendar->setSelectedDate(tomorrow);
    // Emitting activated stands in for confirming a day in the calendar.
    emit calendar->activated(calendar->selectedDate());
    ASSERT_TRUE(waitUntil([&] { return loadedAfter(2); }));
    const std::string day = tomorrow.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    // Both ends become tomorrow: a first day after the last one moves the last day up to it.
    EXPECT_EQ(asked().back().queryValue("start_date"), day);
    EXPECT_EQ(asked().back().queryValue("end_date"), day);
    EXPECT_EQ(asked().back().queryValue("page"), "1");
    EXPECT_EQ(sheet->dayRange()->firstButton()->text().toStdString(), day);
    EXPECT_EQ(sheet->dayRange()->lastButton()->text().toStdString(), day);
    EXPECT_EQ(sheet->filters().firstDay, tomorrow);
    EXPECT_EQ(sheet->filters().lastDay, tomorrow);
}

// The list always matches the chips: the answer for a method no longer chosen is dropped,
// however late it comes.
TEST_F(PayRecordsSheetTest, aLateAnswerForAMethodNoLongerChosenIsDropped) {
    // The handler runs apart from the test thread. Cash replies wait for the gate, alipay replies
    // at once, and any other filter gets an empty page.
    service.on("GET", kRecords, [this](const testsupport::RecordedRequest& request) {
        const std::string method = request.queryValue("payment_method");
        if (method == "cash") {
            while (!gateOpen) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return Reply::envelope(pageOf(1, {paymentOf("现金", 11)}, json::array(), 11));
        }
        if (method == "alipay") {
            return Reply::envelope(pageOf(1, {paymentOf("支付宝", 22)}, json::array(), 22));
        }
        return Reply::envelope(pageOf(0));
    });
    open();
    // Request 1 is the opening load for all methods.
    ASSERT_TRUE(waitUntil([&] { return loadedAfter(1); }));
    QTest::mouseClick(sheet->methodChip(QStringLiteral("cash")), Qt::LeftButton);
    // Request 2 (cash) has gone out and is held by the gate.
    ASSERT_TRUE(waitUntil([&] { return asked().size() == 2u; }));
    QTest::mouseClick(sheet->methodChip(QStringLiteral("alipay")), Qt::LeftButton);
    // Request 3 (alipay) loads while cash is still pending.
    ASSERT_TRUE(waitUntil([&] { return loadedAfter(3); }));
    EXPECT_EQ(rowTexts(), (QList<QStringList>{{"¥22.00", "支付宝", "已收款", ""}}));

    gateOpen = true;
    // A "<--" line for the cash query means the client has handed that answer on, so the sheet has
    // had it by the next event pass.
    ASSERT_TRUE(waitUntil([&] {
        return answers.filter(QStringLiteral("payment_method=cash")).size() == 1;
    }));
    // Delivers the late cash answer, which must change nothing shown.
    QCoreApplication::processEvents();
    EXPECT_FALSE(sheet->isLoading());
    EXPECT_EQ(rowTexts(), (QList<QStringList>{{"¥22.00", "支付宝", "已收款", ""}}));
    EXPECT_EQ(labelText("payRecordsTotalAmount"), QStringLiteral("¥22.00"));
    EXPECT_FALSE(sheet->summaryIsStale());
    EXPECT_TRUE(sheet->methodChip(QStringLiteral("alipay"))->isChecked());
    EXPECT_FALSE(sheet->methodChip(QStringLiteral("cash"))->isChecked());
}

TEST_F(PayRecordsSheetTest, aFailedLoadOffersRetryAndMarksASummaryOfOtherFiltersStale) {
    // 41 records put the sheet on page 1 of 3 with a summary for all methods.
    openWith(pageOf(41, {paymentOf("现金", 30)}, {{{"label", "现金"}, {"amount", 30}}}, 30));

    // A failed page turn: the summary still answers the filters shown.
    service.on("GET", kRecords, Reply::json({{"code", 500}, {"msg", "流水服务繁忙"}}, 500));
    QTest::mouseClick(sheet->pager()->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->error().has_value(); }));
    EXPECT_EQ(labelText("payRecordsError"), QStringLiteral("流水服务繁忙"));
    // A failed page turn keeps the same filters, so the old summary still matches them and is not
    // marked stale.
    EXPECT_FALSE(sheet->summaryIsStale());
    EXPECT_EQ(labelText("payRecordsStale"), QString());
    // The summary block is laid out again by a posted call after the error shows.
    EXPECT_TRUE(waitUntil(
        [&] { return labelText("payRecordsTotalAmount") == QStringLiteral("¥30.00"); }))
        << labelText("payRecordsTotalAmount").toStdString();

    // A failed change of method: the old summary stays, marked as not being the chosen one's.
    QTest::mouseClick(sheet->methodChip(QStringLiteral("moneybag")), Qt::LeftButton);
    // Request 3 is the moneybag load, and the wait also needs its error to be set.
    ASSERT_TRUE(waitUntil([&] { return loadedAfter(3) && sheet->error().has_value(); }));
    // The filters changed but the load failed, so the old total stays and is flagged as not
    // matching them.
    EXPECT_TRUE(sheet->summaryIsStale());
    EXPECT_EQ(labelText("payRecordsStale"), QStringLiteral("筛选结果未更新"));
    EXPECT_EQ(labelText("payRecordsTotalAmount"), QStringLiteral("¥30.00"));
    // With no page loaded, the pager falls back to one disabled page and the list is empty.
    EXPECT_EQ(sheet->pager()->positionText(), QStringLiteral("1 / 1"));
    EXPECT_FALSE(sheet->pager()->nextButton()->isEnabled());
    EXPECT_TRUE(sheet->rows().isEmpty());
    testsupport::saveScreenshot(window.get(), QStringLiteral("pay_records_stale_summary"));

    // "重试" asks the same again; its page takes the summary's place.
    service.on("GET", kRecords, Reply::envelope(pageOf(1, {paymentOf("余额", 5)}, json::array(), 5)));
    // The body shown now: an earlier failure's body may linger, hidden, until deleted.
    QPushButton* retry = nullptr;
    // Keeps the last visible retry button; the failure before this one may have left a hidden
    // button behind.
    for (auto* button : sheet->findChildren<QPushButton*>(QStringLiteral("payRecordsRetry"))) {
        if (button->isVisibleTo(sheet)) {
            retry = button;
        }
    }
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return loadedAfter(4); }));
    // Retry repeats the failed request: the same method and page 1.
    EXPECT_EQ(asked().back().queryValue("payment_method"), "moneybag");
    EXPECT_EQ(asked().back().queryValue("page"), "1");
    EXPECT_FALSE(sheet->summaryIsStale());
    EXPECT_EQ(labelText("payRecordsStale"), QString());
    EXPECT_EQ(labelText("payRecordsTotalAmount"), QStringLiteral("¥5.00"));
    EXPECT_EQ(rowTexts(), (QList<QStringList>{{"¥5.00", "余额", "已收款", ""}}));
}

TEST_F(PayRecordsSheetTest, aMalformedAnswerFailsWithItsOwnText) {
    // The envelope carries an array where a page object is expected.
    openWith(json::array());
    EXPECT_EQ(labelText("payRecordsError"), QStringLiteral("收款流水返回异常"));
    // A malformed answer leaves no summary card at all.
    EXPECT_EQ(sheet->summaryCard(), nullptr);
}

TEST_F(PayRecordsSheetTest, aLongListScrollsWithinTheCapOfTheWindow) {
    json records = json::array();
    // Twenty rows, one full page, are more than 704 px of content can show.
    for (int i = 0; i < 20; ++i) {
        records.push_back(paymentOf("现金", i));
    }
    openWith(pageOf(20, records));
    ASSERT_TRUE(waitUntil([&] { return sheet->rows().size() == 20; }));
    const int cap = static_cast<int>(window->height() * 0.88);
    // The sheet grows from the spinner's height to the cap, and no further.
    ASSERT_TRUE(waitUntil([&] { return sheet->height() >= cap - 2; })) << sheet->height();
    EXPECT_LE(sheet->height(), cap);
    auto* scroll = sheet->findChild<QScrollArea*>(QStringLiteral("payRecordsScroll"));
    ASSERT_NE(scroll, nullptr);
    // The extra rows scroll inside the area rather than pushing the sheet past the cap.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    const QPoint pagerBottom =
        sheet->pager()->mapTo(window.get(), QPoint(0, sheet->pager()->height()));
    // The pager sits below the scroll area and must stay inside the window.
    EXPECT_LE(pagerBottom.y(), window->height());
    testsupport::saveScreenshot(window.get(), QStringLiteral("pay_records_full_page"));
    EXPECT_TRUE(sheet->pager()->isVisible());
}

class PayRecordsSheetExportTest : public PayRecordsSheetTest {
protected:
    // 25 cash payments; the second page waits for the gate, then gives `secondPage` when set.
    void serveTwoPages(std::optional<Reply> secondPage = std::nullopt) {
        // secondPage is captured by value, because the handler outlives this call. Page 1 carries
        // 20 records, page 2 carries 5, and both report 25 in total.
        service.on("GET", kRecords, [this, secondPage](const testsupport::RecordedRequest& r) {
            // Only page 2 waits for the gate, so page 1 of an export arrives while page 2 is held.
            const bool second = r.queryValue("page") == "2";
            if (second) {
                while (!gateOpen) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                if (secondPage) {
                    return *secondPage;
                }
            }
            json records = json::array();
            for (int i = 0; i < (second ? 5 : 20); ++i) {
                records.push_back(paymentOf("现金", 1));
            }
            return Reply::envelope(pageOf(25, records, json::array(), 25));
        });
    }

    // Opens the save dialog, checks that the suggested name is built from today's range, points it
    // at the temporary folder and accepts. It returns the chosen path, or an empty string when no
    // dialog is found.
    QString startExport(const QString& name) {
        QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
        auto* dialog = sheet->findChild<QFileDialog*>();
        EXPECT_NE(dialog, nullptr);
        if (!dialog) {
            return {};
        }
        EXPECT_TRUE(waitUntil([dialog] { return dialog->isVisible(); }));
        const QString today = QString::fromStdString(todayText());
        EXPECT_EQ(QFileInfo(dialog->selectedFiles().value(0)).fileName(),
                  QStringLiteral("收款记录-%1-至-%1.csv").arg(today));
        const QString path = dir.filePath(name);
        dialog->setDirectory(dir.path());
        dialog->selectFile(path);
        // accept is invoked through the meta-object system, so no native dialog interaction is
        // needed.
        QMetaObject::invokeMethod(dialog, "accept");  // as its save button does
        return path;
    }

    PayRecordsExportDialog* progressDialog() const {
        // The progress dialog appears as the host's top content while an export runs.
        return topContent<PayRecordsExportDialog>();
    }

    // Holds every exported file; the folder is removed with the fixture.
    QTemporaryDir dir;
};

TEST_F(PayRecordsSheetExportTest, exportsTheChosenFiltersWithProgressThenSaysWhere) {
    serveTwoPages();
    open();
    // Request 1 is the opening load and request 2 the cash filter, so export starts at request 3.
    ASSERT_TRUE(waitUntil([&] { return loadedAfter(1); }));
    QTest::mouseClick(sheet->methodChip(QStringLiteral("cash")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return loadedAfter(2); }));

    const QString path = startExport(QStringLiteral("收款.csv"));
    // Requests 3 and 4 are the export's page 1 and page 2; page 2 is held by the gate.
    ASSERT_TRUE(waitUntil([&] { return asked().size() == 4u; }));
    ASSERT_NE(progressDialog(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return progressDialog()->progressLabel()->isVisible(); }));
    EXPECT_EQ(progressDialog()->progressLabel()->text(), QStringLiteral("已导出 20 / 25 笔"));
    // 20 of 25 records gives 80% of the bar's maximum.
    EXPECT_EQ(progressDialog()->progressBar()->value(),
              progressDialog()->progressBar()->maximum() * 20 / 25);
    // The export button stays disabled while an export runs, which rules out a second one at the
    // same time.
    EXPECT_FALSE(sheet->exportButton()->isEnabled());
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(asked()[i].queryValue("payment_method"), "cash");
        // Export requests use the chosen method and number their pages from 1: request index 2 is
        // page 1, index 3 is page 2.
        EXPECT_EQ(asked()[i].queryValue("page"), std::to_string(i - 1));
    }
    // Nothing is written at the target path until the last page arrives.
    EXPECT_FALSE(QFileInfo::exists(path));

    gateOpen = true;
    ASSERT_TRUE(waitUntil([&] { return !host->toastText().isEmpty(); }));
    // The toast gives the count and the file name only, not the folder.
    EXPECT_EQ(host->toastText(), QStringLiteral("已导出 25 笔到 收款.csv"));
    EXPECT_EQ(topContent<PayRecordsSheet>(), sheet);
    EXPECT_TRUE(sheet->exportButton()->isEnabled());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // One CRLF-ended line per record plus one more line: 25 + 1 = 26.
    EXPECT_EQ(file.readAll().count("\r\n"), 26);
}

TEST_F(PayRecordsSheetExportTest, cancelLeavesNoFileAndAFailureSaysWhy) {
    openWith(pageOf(0));
    // Set after openWith, so the opening load used the empty page and export starts at request 2.
    serveTwoPages();
    const QString cancelled = startExport(QStringLiteral("取消.csv"));
    // Request 3 is the export's page 2, which the gate holds.
    ASSERT_TRUE(waitUntil([&] { return asked().size() == 3u; }));
    ASSERT_NE(progressDialog(), nullptr);
    QTest::mouseClick(progressDialog()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !host->toastText().isEmpty(); }));
    EXPECT_EQ(host->toastText(), QStringLiteral("已取消导出"));
    EXPECT_EQ(topContent<PayRecordsSheet>(), sheet);
    EXPECT_FALSE(QFileInfo::exists(cancelled));
    // Cancelling sends no further requests and writes no file.
    EXPECT_EQ(asked().size(), 3u);

    gateOpen = true;
    // Page 2 now answers 500 as soon as it is asked, while page 1 still succeeds.
    serveTwoPages(Reply::json({{"code", 500}, {"msg", "流水服务繁忙"}}, 500));
    const QString failed = startExport(QStringLiteral("失败.csv"));
    // Waits for a toast other than the cancellation's, which is still showing.
    ASSERT_TRUE(waitUntil([&] { return host->toastText() != QStringLiteral("已取消导出"); }));
    EXPECT_EQ(host->toastText(), QStringLiteral("导出失败：流水服务繁忙"));
    EXPECT_FALSE(QFileInfo::exists(failed));
    // Including hidden files, the folder stays empty: neither export left a partial or temporary
    // file.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

}  // namespace
