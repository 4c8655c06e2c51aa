/*
 * Widget tests for the gift card sheet, run against the fake HTTP service of ServiceFixture.
 * Replies are registered per method and path with service.on; a list of replies answers successive
 * calls in turn, and every request is recorded for the checks. open() shows the sheet via
 * showGiftCardSheet and waits until the code field has focus. scan() types a number and presses
 * Return. show() registers a lookup reply and waits for the card. answerDialog() handles the
 * confirmation dialog that opens over the sheet. The tests cover card states, write-off replies
 * and errors, input while busy, a lost write-off answer, and an outcome that stays unknown.
 */
#include "features/redemption/gift_card_sheet.h"
#include "support/async.h"
#include "support/quiet_api.h"
#include "support/screenshot.h"
#include "support/service_fixture.h"
#include "support/sheet_host.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using nlohmann::json;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// The two service paths the sheet calls, used both to register replies and to count the recorded
// requests.
const std::string kLookup = "/api/merchant/mall/v1/pos/gift_cards/lookup";
const std::string kWriteOff = "/api/merchant/mall/v1/pos/gift_cards/write_off";

// Builds a card reply from fixed template, validity and item fields. Only the number and the
// status change between tests; tests edit the returned JSON to vary the rest. The second item's
// quantity is fractional, and eachState expects "×2" among the card's texts.
json card(const std::string& number, const std::string& status, const std::string& statusZh) {
    return {{"id", 3},
            {"card_no", number},
            {"status", status},
            {"status_zh", statusZh},
            {"template_name", "中秋礼盒卡"},
            {"begin_at", "2025-09-01 00:00:00"},
            {"end_at", "2026-08-31 23:59:59"},
            {"used_at", nullptr},
            {"off_need_code", false},
            {"items",
             {{{"material_id", 26}, {"material_name", "金龙鱼调和油"}, {"quantity", 1}},
              {{"material_id", 27}, {"material_name", "五常大米"}, {"quantity", 2.9}}}}};
}

// Hosts the sheet in a 1000×800 window. The fixture's default api is used unless a test passes its
// own client.
class GiftCardSheetTest : public testsupport::SheetHostTest, protected testsupport::ServiceFixture {
protected:
    GiftCardSheetTest() : SheetHostTest(QSize(1000, 800)) {}

    void open(ApiClient* client = nullptr, RedemptionSheetOptions options = {}) {
        testsupport::keepAwaiting(
            showGiftCardSheet(window.get(), client ? *client : api, std::move(options)), &done);
        sheet = topContent<GiftCardSheet>();
        ASSERT_NE(sheet, nullptr);
        // Focus is waited for because keyClicks sent earlier could go to another widget.
        ASSERT_TRUE(waitUntil([&] { return field()->hasFocus(); }));
    }

    QLineEdit* field() const { return sheet->codeEntry()->field(); }

    // Return is what triggers the lookup; the tests do not click the lookup button to search.
    void scan(const QString& code) {
        QTest::keyClicks(field(), code);
        QTest::keyClick(field(), Qt::Key_Return);
    }

    // Looks `number` up against `answer` and waits for the card.
    void show(const json& answer, const QString& number = QStringLiteral("GC1")) {
        service.on("GET", kLookup, Reply::envelope(answer));
        scan(number);
        // The card widget is rebuilt for each lookup, so each show() is followed by a fresh
        // cardWidget() call.
        ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy() && sheet->cardWidget(); }));
    }

    // Returns the dialog's message, or "<no dialog>" if none appeared, so a missing dialog fails
    // the comparison with readable text instead of dereferencing null. The final wait for the
    // sheet to come back on top is not checked.
    QString answerDialog(const char* button) {
        if (!waitUntil([&] { return host->topContent() != sheet; })) {
            return QStringLiteral("<no dialog>");
        }
        QWidget* dialog = host->topContent();
        const QString text = dialog->findChild<QLabel*>(QStringLiteral("dialogText"))->text();
        QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(button)),
                          Qt::LeftButton);
        waitUntil([&] { return host->topContent() == sheet; });
        return text;
    }

    bool done = false;
    GiftCardSheet* sheet = nullptr;
};

// A number made only of whitespace is refused on the spot, and no request is ever recorded.
TEST_F(GiftCardSheetTest, aNumberOfSpacesIsRefusedWithoutACall) {
    open();
    scan(QStringLiteral("  \t"));
    EXPECT_EQ(sheet->errorText(), QStringLiteral("请先输入或扫描卡号"));
    EXPECT_TRUE(service.requests().empty());
}

// An effective card can be written off. A used card offers only "again". An expired card shows a
// disabled write-off that opens no dialog when clicked. The fourth card tests missing data.
TEST_F(GiftCardSheetTest, eachStateShowsWhatCanBeDoneWithTheCard) {
    json used = card("GC3", "used", "已核销");
    used["used_at"] = "2026-12-13 10:20:00";
    json expired = card("GC4", "expired", "已过期");
    json early = card("GC5", "effective", "可使用");
    // Without end_at, no validity is shown even though begin_at is set. A null template name
    // becomes "礼品卡" in the question, and an empty item list shows a placeholder.
    early.erase("end_at");
    early["template_name"] = nullptr;
    early["items"] = json::array();
    open();

    show(card("GC1", "effective", "可使用"));
    GiftCardCard* shown = sheet->cardWidget();
    ASSERT_NE(shown->writeOffButton(), nullptr);
    EXPECT_TRUE(shown->writeOffButton()->isEnabled());
    EXPECT_EQ(shown->againButton(), nullptr);
    EXPECT_EQ(shown->detailText(),
              QStringLiteral("中秋礼盒卡 · 有效期 2025-09-01 00:00:00 ~ 2026-08-31 23:59:59"));
    EXPECT_TRUE(shown->texts().contains(QStringLiteral("×2")));
    EXPECT_FALSE(shown->property("used").toBool());

    show(used);
    shown = sheet->cardWidget();
    EXPECT_EQ(shown->writeOffButton(), nullptr);
    ASSERT_NE(shown->againButton(), nullptr);
    EXPECT_TRUE(shown->detailText().endsWith(QStringLiteral(" · 核销于 2026-12-13 10:20:00")));
    EXPECT_TRUE(shown->texts().contains(QStringLiteral("已核销")));
    EXPECT_TRUE(shown->property("used").toBool());
    testsupport::saveScreenshot(window.get(), QStringLiteral("gift_card_used"));

    show(expired);
    shown = sheet->cardWidget();
    ASSERT_NE(shown->writeOffButton(), nullptr);
    EXPECT_FALSE(shown->writeOffButton()->isEnabled());
    EXPECT_TRUE(shown->texts().contains(QStringLiteral("已过期")));
    QTest::mouseClick(shown->writeOffButton(), Qt::LeftButton);
    EXPECT_EQ(host->topContent(), sheet);

    // A start without an end is no validity; no name is "礼品卡" in the question.
    show(early);
    shown = sheet->cardWidget();
    EXPECT_EQ(shown->detailText(), QString());
    EXPECT_TRUE(shown->texts().contains(QStringLiteral("（该卡未绑定物料）")));
    QTest::mouseClick(shown->writeOffButton(), Qt::LeftButton);
    // Cancelling the question must send no write-off.
    EXPECT_EQ(answerDialog("cancelButton"), QStringLiteral("卡号 GC5（礼品卡）核销后不能再使用。"));
    EXPECT_TRUE(service.requests("POST", kWriteOff).empty());
}

// The first write-off answer is an error and the second a success, matching the two clicks in
// order.
TEST_F(GiftCardSheetTest, theWriteOffSendsTheShownNumberAndShowsTheCardItGaveBack) {
    json after = card("GC-0001", "used", "已核销");
    after["used_at"] = "2026-12-16 23:00:00";
    service.on("POST", kWriteOff,
               std::vector<Reply>{Reply::json({{"code", 42232}, {"msg", "该礼品卡已过期"}}),
                                  Reply::envelope(after)});
    open();
    // The lookup typed "gc0001", but the card came back as GC-0001; the write-off must use the
    // number from the card.
    show(card("GC-0001", "effective", "可使用"), QStringLiteral("gc0001"));
    // Changing the field after the lookup must not affect the write-off, which still sends the
    // shown card's number.
    field()->setText(QStringLiteral("GC-9999"));
    QTest::mouseClick(sheet->cardWidget()->writeOffButton(), Qt::LeftButton);
    EXPECT_EQ(answerDialog("confirmButton"),
              QStringLiteral("卡号 GC-0001（中秋礼盒卡）核销后不能再使用。"));
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy(); }));
    // The service's msg is shown as the error, and the card stays up so the write-off can be tried
    // again.
    EXPECT_EQ(sheet->errorText(), QStringLiteral("该礼品卡已过期"));
    ASSERT_NE(sheet->cardWidget(), nullptr);

    QTest::mouseClick(sheet->cardWidget()->writeOffButton(), Qt::LeftButton);
    answerDialog("confirmButton");
    ASSERT_TRUE(waitUntil([&] { return sheet->session().found() && sheet->session().found()->used(); }));
    const auto writeOffs = service.requests("POST", kWriteOff);
    ASSERT_EQ(writeOffs.size(), 2u);
    EXPECT_EQ(writeOffs[1].json, json({{"card_no", "GC-0001"}}));
    // Each write-off carries an idempotency-key header, which the lost-answer test compares across
    // attempts.
    EXPECT_FALSE(writeOffs[1].header("idempotency-key").empty());
    EXPECT_EQ(host->toastText(), QStringLiteral("核销成功"));
    EXPECT_EQ(sheet->cardWidget()->writeOffButton(), nullptr);
    ASSERT_NE(sheet->cardWidget()->againButton(), nullptr);

    // "Again" resets the sheet for the next card: no card, an empty field and no error.
    QTest::mouseClick(sheet->cardWidget()->againButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->cardWidget(), nullptr);
    EXPECT_EQ(field()->text(), QString());
    EXPECT_EQ(sheet->errorText(), QString());
}

// The lookup reply is delayed 400 ms. Return and the lookup button are both pressed while it is
// pending.
TEST_F(GiftCardSheetTest, enterWhileBusySendsNothing) {
    Reply slow = Reply::envelope(card("GC1", "effective", "可使用"));
    slow.delay = std::chrono::milliseconds(400);
    service.on("GET", kLookup, slow);
    open();
    scan(QStringLiteral("GC1"));
    ASSERT_TRUE(sheet->session().busy());
    EXPECT_EQ(sheet->lookupButton()->text(), QStringLiteral("处理中…"));
    scan(QStringLiteral("GC2"));
    QTest::mouseClick(sheet->lookupButton(), Qt::LeftButton);
    // The second scan's text stays in the field, yet only one GET is sent, and the card found is
    // still GC1.
    EXPECT_EQ(field()->text(), QStringLiteral("GC2"));
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy(); }));
    EXPECT_EQ(service.requests("GET", kLookup).size(), 1u);
    EXPECT_EQ(sheet->session().found()->cardNo, QStringLiteral("GC1"));
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return done; }));
}

// A write-off whose answer never came is not a failure: the card is read again and shows what
// the service did, and the same card confirmed again goes under the first key.
TEST_F(GiftCardSheetTest, aWriteOffWhoseAnswerWasLostReadsTheCardAgain) {
    // A client that gives up after 300 ms, while the write-off answer takes 1500 ms, so the sheet
    // never sees the reply. Its token callback returns no token.
    ApiClientOptions options = testsupport::quiet();
    options.receiveTimeout = std::chrono::milliseconds(300);
    ApiClient impatient(
        AppConfig{service.qBaseUrl()}, [] { return std::optional<QString>(); }, options);
    Reply late = Reply::envelope(card("GC1", "used", "已核销"));
    late.delay = std::chrono::milliseconds(1500);
    service.on("POST", kWriteOff, late);
    open(&impatient);
    show(card("GC1", "effective", "可使用"));
    QTest::mouseClick(sheet->cardWidget()->writeOffButton(), Qt::LeftButton);
    answerDialog("confirmButton");
    // After the timeout, the sheet looks the card up again on its own, which makes the second GET;
    // the reply registered by show() answers it.
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kLookup).size() == 2u; }));
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy() && sheet->cardWidget(); }));
    EXPECT_EQ(sheet->errorText(), QStringLiteral("上次核销结果未知，以下是重新查询到的卡片状态"));
    // No success toast appears, because the outcome of the write-off was never received.
    EXPECT_NE(host->toastText(), QStringLiteral("核销成功"));

    QTest::mouseClick(sheet->cardWidget()->writeOffButton(), Qt::LeftButton);
    answerDialog("confirmButton");
    ASSERT_TRUE(waitUntil([&] { return service.requests("POST", kWriteOff).size() == 2u; }));
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy(); }));
    const auto writeOffs = service.requests("POST", kWriteOff);
    // The second write-off of the same card reuses the first key, so the service can recognise a
    // repeat of the write-off it may already have done.
    EXPECT_EQ(writeOffs[1].header("idempotency-key"), writeOffs[0].header("idempotency-key"));
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return done; }));
}

// A write-off whose outcome stays unknown locks the form with one way forward; "再查一次"
// that finds the card used shows the write-off done, as if its answer had come.
TEST_F(GiftCardSheetTest, checkedAgainAndFoundUsedTheWriteOffIsShownDone) {
    json used = card("GC1", "used", "已核销");
    used["used_at"] = "2026-12-18 03:00:00";
    used["order_number"] = "LP7";
    // The lookup replies are used in turn: the first scan, then the automatic re-read after the
    // dropped write-off, which fails, then "再查一次", which finds the card used.
    service.on("GET", kLookup,
               std::vector<Reply>{Reply::envelope(card("GC1", "effective", "可使用")),
                                  Reply::json({{"code", 50001}, {"msg", "<b>查询失败</b>"}}),
                                  Reply::envelope(used)});
    // The write-off gets no answer at all, which leaves its outcome unknown.
    service.on("POST", kWriteOff, Reply::dropped());
    open();
    scan(QStringLiteral("GC1"));
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy() && sheet->cardWidget(); }));
    QTest::mouseClick(sheet->cardWidget()->writeOffButton(), Qt::LeftButton);
    answerDialog("confirmButton");
    ASSERT_TRUE(waitUntil([&] { return sheet->unsettledPanel()->isVisible(); }));
    // The service's words stay the characters they are.
    EXPECT_EQ(sheet->errorText(), QStringLiteral("核销结果未知，请稍后重新查询该卡：<b>查询失败</b>"));
    auto* error = sheet->findChild<QLabel*>(QStringLiteral("giftCardError"));
    ASSERT_NE(error, nullptr);
    // The error label is set to plain text, so markup in a service message is shown as characters
    // and not rendered.
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet->cardWidget(), nullptr);
    // While the outcome is unknown, the field and the lookup button are disabled, leaving only the
    // unsettled panel's actions.
    EXPECT_FALSE(field()->isEnabled());
    EXPECT_FALSE(sheet->lookupButton()->isEnabled());
    EXPECT_NE(host->toastText(), QStringLiteral("核销成功"));

    // "再查一次" finds the card used, so the sheet clears the panel, shows the success toast,
    // re-enables the field and shows the order number from the reply.
    QTest::mouseClick(sheet->checkAgainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy() && sheet->cardWidget(); }));
    EXPECT_FALSE(sheet->unsettledPanel()->isVisible());
    EXPECT_EQ(host->toastText(), QStringLiteral("核销成功"));
    EXPECT_EQ(sheet->errorText(), QString());
    EXPECT_EQ(sheet->cardWidget()->writeOffButton(), nullptr);
    ASSERT_NE(sheet->cardWidget()->againButton(), nullptr);
    auto* order = sheet->cardWidget()->findChild<QLabel*>(QStringLiteral("giftCardOrderNumber"));
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->text(), QStringLiteral("已生成订单 LP7"));
    EXPECT_TRUE(field()->isEnabled());
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return done; }));
}

// "去收款记录核对" closes the sheet and opens the records over the window it was shown in.
TEST_F(GiftCardSheetTest, goingToCheckTheRecordsClosesTheSheetAndOpensThem) {
    QWidget* openedOver = nullptr;
    RedemptionSheetOptions options;
    // Records which widget the records view was asked to open over, instead of opening anything.
    options.openRecords = [&openedOver](QWidget* over) { openedOver = over; };
    // The second lookup fails with 503 and the write-off with 502; together they leave the
    // write-off's outcome unsettled in this test.
    service.on("GET", kLookup,
               std::vector<Reply>{Reply::envelope(card("GC1", "effective", "可使用")),
                                  Reply::json({{"msg", "busy"}}, 503)});
    service.on("POST", kWriteOff, Reply::json({{"msg", "bad gateway"}}, 502));
    open(nullptr, options);
    scan(QStringLiteral("GC1"));
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy() && sheet->cardWidget(); }));
    QTest::mouseClick(sheet->cardWidget()->writeOffButton(), Qt::LeftButton);
    answerDialog("confirmButton");
    ASSERT_TRUE(waitUntil([&] { return sheet->unsettledPanel()->isVisible(); }));
    // Reaching the unsettled panel must not open the records yet; only the records button does
    // that.
    EXPECT_EQ(openedOver, nullptr);
    QTest::mouseClick(sheet->recordsButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(openedOver, window.get());
    // Going to the records sends no further write-off.
    EXPECT_EQ(service.requests("POST", kWriteOff).size(), 1u);
}

}  // namespace
