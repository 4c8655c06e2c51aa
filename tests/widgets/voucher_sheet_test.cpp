/*
 * Drives the voucher redemption sheet in a hosted window against a recording fake service. Each
 * test stubs the lookup and verify endpoints and opens the sheet through the fixture. It then
 * types, scans and clicks as a cashier would, and checks both the recorded requests and what the
 * sheet shows. A lookup is a GET carrying voucher_code and source query values. A write-off needs
 * a card from a lookup and a confirmed dialog, then goes out as a POST with an idempotency-key
 * header. The tests cover blank input, source changes, busy guards, refused, lost and unknown
 * write-offs, a sheet closed mid-request, camera scanning and on-screen layout.
 */
#include "features/redemption/voucher_sheet.h"
#include "features/checkout/camera_scan_page.h"
#include "support/async.h"
#include "support/quiet_api.h"
#include "support/screenshot.h"
#include "support/service_fixture.h"
#include "support/sheet_host.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <gtest/gtest.h>

#include <atomic>

using nlohmann::json;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// Exact paths the fake service is stubbed on; service.requests(method, path) filters the recorded
// requests by these same strings, so a typo makes a count silently zero.
const std::string kLookup = "/api/merchant/mall/v1/pos/vouchers/lookup";
const std::string kVerify = "/api/merchant/mall/v1/pos/vouchers/verify";

// Lookup payload with total 39.9 and two lines, amounts 16 and 13 for quantities 1 and 2. Tests
// erase or change fields of the returned object to probe how the card formats missing or odd
// values; source is a parameter because the card shows it.
json voucher(const std::string& code, const std::string& source = "meituan") {
    return {{"voucher_code", code},
            {"source", source},
            {"template_name", "双人下午茶"},
            {"total", 39.9},
            {"items",
             {{{"mall_product_name", "葡式蛋挞"}, {"quantity", 1}, {"total_amount", 16}},
              {{"mall_product_name", "安慕希"}, {"quantity", 2}, {"total_amount", 13}}}}};
}

// Verify payload: the order a write-off creates, whose number and total the result card shows.
json verified(const std::string& number) {
    return {
        {"id", 1},
        {"order_id", 77},
        {"order_number", number},
        {"total", 39.9},
        {"items", {{{"mall_product_name", "葡式蛋挞"}, {"quantity", 1}, {"total_amount", 16}}}}};
}

// A QR code as ZXing writes it, black on white, in a grey camera picture of `size`.
QImage pictureWithQr(const QString& text, QSize size, QPointF centre) {
    // The margin of 4 modules gives the white quiet zone a decoder needs around the code; 200x200
    // is the requested size, which the writer may round to whole modules.
    const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                      .setMargin(4)
                                      .encode(text.toStdString(), 200, 200);
    // One byte per pixel, row by row, matching Grayscale8; rows are copied one at a time because
    // QImage scan lines are padded to 4-byte boundaries, so one copy of the whole buffer would
    // skew every row when the width is not a multiple of 4.
    const auto pixels = ZXing::ToMatrix<uint8_t>(bits);
    QImage code(pixels.width(), pixels.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < pixels.height(); ++y) {
        std::copy_n(pixels.data() + y * pixels.width(), pixels.width(), code.scanLine(y));
    }
    // Mid-grey background so the only white in the picture is the code's own margin, as on a
    // camera frame.
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(QColor(90, 90, 90));
    QPainter painter(&picture);
    // Offset by half the code's size so its centre lands on `centre`: a 200-pixel code centred at
    // (500, 400) is drawn from (400, 300).
    painter.drawImage(QPointF(centre.x() - code.width() / 2.0, centre.y() - code.height() / 2.0),
                      code);
    return picture;
}

// The sheet host supplies window and host at 1000x800; ServiceFixture supplies service and the
// default api client.
class VoucherSheetTest : public testsupport::SheetHostTest, protected testsupport::ServiceFixture {
protected:
    VoucherSheetTest() : SheetHostTest(QSize(1000, 800)) {}

    // Starts the sheet without waiting for it to finish. A non-null client replaces the fixture's
    // api. Asserts the sheet is the top content and that the code field has focus, since every
    // scan types into that field.
    void open(RedemptionSheetOptions options = {}, ApiClient* client = nullptr) {
        testsupport::keepAwaiting(showVoucherSheet(window.get(), client ? *client : api, options),
                                  &done);
        sheet = topContent<VoucherSheet>();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitUntil([&] { return field()->hasFocus(); }));
    }

    QLineEdit* field() const { return sheet->codeEntry()->field(); }

    // Types like a scanner gun: the keys, then Enter.
    void scan(const QString& code) {
        QTest::keyClicks(field(), code);
        QTest::keyClick(field(), Qt::Key_Return);
    }

    // Counts lookups first so it waits for this scan's own request, then for the session to go
    // idle, so found() and errorText() are settled on return; a failed ASSERT here only leaves the
    // helper, not the test.
    void lookUp(const QString& code) {
        const auto before = service.requests("GET", kLookup).size();
        scan(code);
        ASSERT_TRUE(waitUntil(
            [&] { return service.requests("GET", kLookup).size() > before && !sheet->session().busy(); }));
    }

    // The confirmation over the sheet: its text, then the button pressed.
    QString answerDialog(const char* button) {
        // The dialog is whatever content sits above the sheet. A marker string is returned instead
        // of failing, so the caller's EXPECT_EQ prints what was expected.
        if (!waitUntil([&] { return host->topContent() != sheet; })) {
            return QStringLiteral("<no dialog>");
        }
        QWidget* dialog = host->topContent();
        // Title and body joined with '|' so one comparison checks both labels.
        const QString text = dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text() +
                             QLatin1Char('|') +
                             dialog->findChild<QLabel*>(QStringLiteral("dialogText"))->text();
        QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(button)),
                          Qt::LeftButton);
        // Not asserted: waits for the dialog to close so the caller's next checks see the sheet on
        // top again.
        waitUntil([&] { return host->topContent() == sheet; });
        return text;
    }

    // Waits for idle before dismissing so no request is cut off by the close, then waits for the
    // sheet's task to report completion through done.
    void closeBeforeTheClientGoes() {
        ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy(); }));
        host->dismissTop();
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    // Passed by address to keepAwaiting in open(); tests that dismiss the sheet wait on it.
    bool done = false;
    VoucherSheet* sheet = nullptr;
};

// Whitespace only: both Enter and the lookup button show the same prompt, no request of any kind
// is recorded, and focus stays in the field. The default source is the internal chip.
TEST_F(VoucherSheetTest, aCodeOfSpacesIsRefusedWithoutACall) {
    open();
    EXPECT_EQ(sheet->source(), QStringLiteral("internal"));
    EXPECT_TRUE(sheet->sourceChip(QStringLiteral("internal"))->isChecked());
    scan(QStringLiteral("   "));
    EXPECT_EQ(sheet->errorText(), QStringLiteral("请先输入或扫描券码"));
    QTest::mouseClick(sheet->lookupButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->errorText(), QStringLiteral("请先输入或扫描券码"));
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(field()->hasFocus());
}

TEST_F(VoucherSheetTest, theCardShowsTheCodeToBeWrittenOffTheValueAndTheLines) {
    // With total erased the card shows ¥0.00, and a quantity of 2.7 is shown as ×2, cut rather
    // than rounded to 3.
    json odd = voucher("MT-1", "eleme");
    odd.erase("total");
    odd["items"][0]["quantity"] = 2.7;
    service.on("GET", kLookup, Reply::envelope(odd));
    open();
    // Padded input is trimmed but keeps its case in the query ("mt-1"), while the card shows the
    // code as the server returned it.
    lookUp(QStringLiteral(" mt-1 "));
    EXPECT_EQ(service.requests("GET", kLookup).at(0).queryValue("voucher_code"), "mt-1");
    ASSERT_NE(sheet->lookupCard(), nullptr);
    const QStringList texts = sheet->lookupCard()->texts();
    for (const char* expected : {"双人下午茶", "¥0.00", "eleme", "券码 MT-1", "¥16.00", "¥13.00"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    }
    const auto rows = sheet->lookupCard()->findChildren<ElidedLabel*>();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->text(), QStringLiteral("葡式蛋挞 ×2"));
    EXPECT_EQ(rows[1]->text(), QStringLiteral("安慕希 ×2"));
    EXPECT_TRUE(sheet->lookupCard()->writeOffButton()->isEnabled());
    testsupport::saveScreenshot(window.get(), QStringLiteral("voucher_lookup"));

    // Cancelling the dialog sends no verify and keeps the card.
    QTest::mouseClick(sheet->lookupCard()->writeOffButton(), Qt::LeftButton);
    EXPECT_EQ(answerDialog("cancelButton"),
              QStringLiteral("确认核销该券码？|核销「双人下午茶」（券码 MT-1）并生成订单，金额 "
                             "¥0.00。\n核销后不可撤销。"));
    EXPECT_TRUE(service.requests("POST", kVerify).empty());
    ASSERT_NE(sheet->lookupCard(), nullptr);
}

// A chip change drops the lookup and its card but keeps the field text; the next lookup carries
// the new source, and a later chip change clears the error too.
TEST_F(VoucherSheetTest, aSourceChangeDropsTheLookupAndTheNextLookupSendsIt) {
    service.on("GET", kLookup, Reply::envelope(voucher("NB1", "internal")));
    open();
    lookUp(QStringLiteral("NB1"));
    ASSERT_TRUE(sheet->session().found().has_value());
    QTest::mouseClick(sheet->sourceChip(QStringLiteral("meituan")), Qt::LeftButton);
    EXPECT_EQ(sheet->source(), QStringLiteral("meituan"));
    EXPECT_FALSE(sheet->session().found().has_value());
    EXPECT_EQ(sheet->lookupCard(), nullptr);
    EXPECT_EQ(field()->text(), QStringLiteral("NB1"));
    // The chosen chip pressed again stays chosen.
    QTest::mouseClick(sheet->sourceChip(QStringLiteral("meituan")), Qt::LeftButton);
    EXPECT_TRUE(sheet->sourceChip(QStringLiteral("meituan"))->isChecked());
    EXPECT_FALSE(sheet->sourceChip(QStringLiteral("internal"))->isChecked());

    // Replacing the stub: a non-zero code in the reply surfaces its msg as errorText.
    service.on("GET", kLookup, Reply::json({{"code", 40421}, {"msg", "券码不存在"}}));
    QTest::mouseClick(sheet->lookupButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kLookup).size() == 2u; }));
    EXPECT_EQ(service.requests("GET", kLookup).at(1).queryValue("source"), "meituan");
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy(); }));
    EXPECT_EQ(sheet->errorText(), QStringLiteral("券码不存在"));
    QTest::mouseClick(sheet->sourceChip(QStringLiteral("douyin")), Qt::LeftButton);
    EXPECT_EQ(sheet->errorText(), QString());
}

// The verify stub is a list, answered in order: a refusal first, then a success.
TEST_F(VoucherSheetTest, theWriteOffSendsTheLookupsCodeAndShowsTheOrder) {
    service.on("GET", kLookup, Reply::envelope(voucher("MT-0001")));
    service.on("POST", kVerify,
               std::vector<Reply>{Reply::json({{"code", 50001}, {"msg", "美团核销失败"}}),
                                  Reply::envelope(verified("HX20250001"))});
    open();
    QTest::mouseClick(sheet->sourceChip(QStringLiteral("meituan")), Qt::LeftButton);
    lookUp(QStringLiteral("mt0001"));
    // The field changes after the lookup: the card, not the field, is written off.
    field()->setText(QStringLiteral("DY-OTHER"));
    QTest::mouseClick(sheet->lookupCard()->writeOffButton(), Qt::LeftButton);
    EXPECT_EQ(answerDialog("confirmButton"),
              QStringLiteral("确认核销该券码？|核销「双人下午茶」（券码 MT-0001）并生成订单，金额 "
                             "¥39.90。\n核销后不可撤销。"));
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy(); }));
    // Refused: the card stays for another try.
    EXPECT_EQ(sheet->errorText(), QStringLiteral("美团核销失败"));
    ASSERT_NE(sheet->lookupCard(), nullptr);

    QTest::mouseClick(sheet->lookupCard()->writeOffButton(), Qt::LeftButton);
    answerDialog("confirmButton");
    ASSERT_TRUE(waitUntil([&] { return sheet->session().done().has_value(); }));
    const auto verifies = service.requests("POST", kVerify);
    ASSERT_EQ(verifies.size(), 2u);
    // The body is exactly code and source, with no further fields.
    EXPECT_EQ(verifies[1].json, json({{"voucher_code", "MT-0001"}, {"source", "meituan"}}));
    // A refusal is no lost answer: the next confirmation is a new attempt.
    EXPECT_NE(verifies[1].header("idempotency-key"), verifies[0].header("idempotency-key"));
    EXPECT_EQ(host->toastText(), QStringLiteral("核销成功"));
    EXPECT_EQ(sheet->lookupCard(), nullptr);
    EXPECT_EQ(sheet->errorText(), QString());
    ASSERT_NE(sheet->resultCard(), nullptr);
    const QStringList texts = sheet->resultCard()->texts();
    EXPECT_TRUE(texts.contains(QStringLiteral("核销成功，已生成订单 ¥39.90")));
    EXPECT_TRUE(texts.contains(QStringLiteral("订单号 HX20250001")));
    testsupport::saveScreenshot(window.get(), QStringLiteral("voucher_written_off"));

    // The again button clears the field and the result, keeps the chosen source and returns focus
    // to the field.
    QTest::mouseClick(sheet->resultCard()->againButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->resultCard(), nullptr);
    EXPECT_EQ(field()->text(), QString());
    EXPECT_EQ(sheet->source(), QStringLiteral("meituan"));
    ASSERT_TRUE(waitUntil([&] { return field()->hasFocus(); }));
}

// A 400 ms delay keeps the session busy while the second scan and the button click arrive.
TEST_F(VoucherSheetTest, enterWhileBusySendsNothingAndTheNextScanReplacesTheCode) {
    Reply slow = Reply::envelope(voucher("FIRST-1"));
    slow.delay = std::chrono::milliseconds(400);
    service.on("GET", kLookup, slow);
    open();
    scan(QStringLiteral("FIRST-1"));
    // Checked right after Enter returns: the sheet marks itself busy before any reply comes back.
    ASSERT_TRUE(sheet->session().busy());
    EXPECT_EQ(sheet->lookupButton()->text(), QStringLiteral("处理中…"));
    EXPECT_FALSE(sheet->lookupButton()->isEnabled());
    // The scanner goes on while the first answer is under way: its Enter starts nothing.
    scan(QStringLiteral("SECOND-2"));
    QTest::mouseClick(sheet->lookupButton(), Qt::LeftButton);
    // The second scan's keys replaced the first code in the field instead of being appended to it.
    EXPECT_EQ(field()->text(), QStringLiteral("SECOND-2"));
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy(); }));
    EXPECT_EQ(service.requests("GET", kLookup).size(), 1u);
    // The found voucher comes from the first reply, not from the code now in the field.
    EXPECT_EQ(sheet->session().found()->voucherCode, QStringLiteral("FIRST-1"));

    // The code scanned meanwhile waits for another Enter; a further scan replaces it.
    service.on("GET", kLookup, Reply::envelope(voucher("THIRD-3")));
    // Typing THIRD-3 replaces SECOND-2, and this Enter starts a lookup because the session is idle
    // again.
    scan(QStringLiteral("THIRD-3"));
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kLookup).size() == 2u; }));
    EXPECT_EQ(field()->text(), QStringLiteral("THIRD-3"));
    EXPECT_EQ(service.requests("GET", kLookup).at(1).queryValue("voucher_code"), "THIRD-3");
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy(); }));
    // Once a code has gone off, the next scan takes its place too.
    scan(QStringLiteral("FOURTH-4"));
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kLookup).size() == 3u; }));
    EXPECT_EQ(field()->text(), QStringLiteral("FOURTH-4"));
    EXPECT_EQ(service.requests("GET", kLookup).at(2).queryValue("voucher_code"), "FOURTH-4");
    closeBeforeTheClientGoes();
}

// The client's 300 ms receive timeout is shorter than the 1500 ms delay on verify, so it gives up
// before the answer arrives; its token provider returns no token.
TEST_F(VoucherSheetTest, aWriteOffWhoseAnswerWasLostIsUnknownAndTheCodeIsLookedUpAgain) {
    ApiClientOptions options = testsupport::quiet();
    options.receiveTimeout = std::chrono::milliseconds(300);
    ApiClient impatient(
        AppConfig{service.qBaseUrl()}, [] { return std::optional<QString>(); }, options);
    // Atomic because the service's handler reads it while the test thread sets it; it switches the
    // lookup from an open voucher to an already-used one.
    std::atomic<bool> used{false};
    service.on("GET", kLookup, [&used](const RecordedRequest&) {
        return used ? Reply::json({{"code", 42221}, {"msg", "该券已核销"}})
                    : Reply::envelope(voucher("DY-1", "douyin"));
    });
    Reply late = Reply::envelope(verified("HX1"));
    late.delay = std::chrono::milliseconds(1500);
    service.on("POST", kVerify, late);
    open({}, &impatient);
    lookUp(QStringLiteral("DY-1"));

    QTest::mouseClick(sheet->lookupCard()->writeOffButton(), Qt::LeftButton);
    answerDialog("confirmButton");
    // Not a failure to retry freely: unknown, and the code is read again.
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kLookup).size() == 2u; }));
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy(); }));
    // The lost write-off triggers a second lookup; finding the voucher still open shows this
    // notice, keeps the card and records no result.
    EXPECT_EQ(sheet->errorText(),
              QStringLiteral("上次核销结果未知，重新查询显示该券仍可核销，请确认后再核销"));
    ASSERT_NE(sheet->lookupCard(), nullptr);
    EXPECT_FALSE(sheet->session().done().has_value());

    // Confirmed again, the write-off goes under its first key; this time it was done meanwhile.
    used = true;
    QTest::mouseClick(sheet->lookupCard()->writeOffButton(), Qt::LeftButton);
    answerDialog("confirmButton");
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kLookup).size() == 3u; }));
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy(); }));
    const auto verifies = service.requests("POST", kVerify);
    ASSERT_EQ(verifies.size(), 2u);
    // The outcome was unknown, so the retry reuses the first key; after a plain refusal, as in the
    // earlier test, the key changes.
    EXPECT_EQ(verifies[1].header("idempotency-key"), verifies[0].header("idempotency-key"));
    // The lookup after the second lost answer says the voucher is used, so the outcome stays
    // unknown and the card is removed.
    EXPECT_EQ(sheet->errorText(), QStringLiteral("核销结果未知，请到历史订单核对：该券已核销"));
    EXPECT_EQ(sheet->lookupCard(), nullptr);
    closeBeforeTheClientGoes();
}

// A write-off whose outcome stays unknown after the code is read again locks the form with one
// way forward; "再查一次" that finds the voucher still open unlocks it, and the write-off
// confirmed again goes under the first key.
TEST_F(VoucherSheetTest, anUnknownOutcomeLocksTheFormUntilTheCodeIsCheckedAgain) {
    // Three lookups, answered in order: the open voucher, the already-used reply after the dropped
    // verify, then the open voucher again on check-again.
    service.on("GET", kLookup,
               std::vector<Reply>{Reply::envelope(voucher("MT-1", "internal")),
                                  Reply::json({{"code", 42221}, {"msg", "该券已核销"}}),
                                  Reply::envelope(voucher("MT-1", "internal"))});
    // dropped() closes the connection without a reply, so the write-off's outcome cannot be known.
    service.on("POST", kVerify, Reply::dropped());
    open();
    EXPECT_FALSE(sheet->unsettledPanel()->isVisible());
    lookUp(QStringLiteral("MT-1"));
    QTest::mouseClick(sheet->lookupCard()->writeOffButton(), Qt::LeftButton);
    answerDialog("confirmButton");
    ASSERT_TRUE(waitUntil([&] { return sheet->unsettledPanel()->isVisible(); }));
    EXPECT_EQ(sheet->errorText(), QStringLiteral("核销结果未知，请到历史订单核对：该券已核销"));
    EXPECT_EQ(sheet->checkAgainButton()->text(), QStringLiteral("再查一次"));
    EXPECT_EQ(sheet->recordsButton()->text(), QStringLiteral("去收款记录核对"));
    EXPECT_TRUE(sheet->checkAgainButton()->isEnabled());
    EXPECT_TRUE(sheet->recordsButton()->isVisible());
    EXPECT_EQ(sheet->lookupCard(), nullptr);
    // While unsettled, the field, lookup button, camera button and source chips are all disabled.
    EXPECT_FALSE(field()->isEnabled());
    EXPECT_FALSE(sheet->lookupButton()->isEnabled());
    EXPECT_FALSE(sheet->codeEntry()->cameraButton()->isEnabled());
    EXPECT_FALSE(sheet->sourceChip(QStringLiteral("douyin"))->isEnabled());
    testsupport::saveScreenshot(window.get(), QStringLiteral("voucher_outcome_unknown"));

    // Nothing else starts while the outcome waits to be checked.
    QTest::keyClick(field(), Qt::Key_Return);
    QTest::mouseClick(sheet->lookupButton(), Qt::LeftButton);
    QTest::mouseClick(sheet->sourceChip(QStringLiteral("douyin")), Qt::LeftButton);
    EXPECT_EQ(sheet->source(), QStringLiteral("internal"));
    // Still two lookups: Enter, the button and the chip started nothing, and the source stayed
    // unchanged.
    EXPECT_EQ(service.requests("GET", kLookup).size(), 2u);

    QTest::mouseClick(sheet->checkAgainButton(), Qt::LeftButton);
    // Check-again looks up the same code MT-1 from the locked form, without reading a new scan.
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy() && sheet->lookupCard(); }));
    EXPECT_EQ(service.requests("GET", kLookup).size(), 3u);
    EXPECT_EQ(service.requests("GET", kLookup).at(2).queryValue("voucher_code"), "MT-1");
    EXPECT_FALSE(sheet->unsettledPanel()->isVisible());
    EXPECT_TRUE(field()->isEnabled());
    EXPECT_EQ(sheet->errorText(),
              QStringLiteral("上次核销结果未知，重新查询显示该券仍可核销，请确认后再核销"));
    ASSERT_TRUE(waitUntil([&] { return field()->hasFocus(); }));

    service.on("POST", kVerify, Reply::envelope(verified("HX9")));
    QTest::mouseClick(sheet->lookupCard()->writeOffButton(), Qt::LeftButton);
    answerDialog("confirmButton");
    ASSERT_TRUE(waitUntil([&] { return sheet->resultCard() != nullptr; }));
    EXPECT_EQ(host->toastText(), QStringLiteral("核销成功"));
    // Qt sent the dropped one once more by itself; every sending went under one key.
    const auto verifies = service.requests("POST", kVerify);
    // At least two, since a resend by Qt adds to the count.
    ASSERT_GE(verifies.size(), 2u);
    for (const RecordedRequest& sent : verifies) {
        EXPECT_EQ(sent.header("idempotency-key"), verifies[0].header("idempotency-key"));
    }
    closeBeforeTheClientGoes();
}

// Closing the sheet while verify is still on its 300 ms delay.
TEST_F(VoucherSheetTest, aWriteOffAnsweredAfterTheSheetClosedTouchesNothing) {
    service.on("GET", kLookup, Reply::envelope(voucher("LATE-1")));
    Reply slow = Reply::envelope(verified("HX-LATE"));
    slow.delay = std::chrono::milliseconds(300);
    service.on("POST", kVerify, slow);
    open();
    lookUp(QStringLiteral("LATE-1"));
    QTest::mouseClick(sheet->lookupCard()->writeOffButton(), Qt::LeftButton);
    answerDialog("confirmButton");
    ASSERT_TRUE(sheet->session().busy());
    // QPointer becomes null once the sheet is deleted, so the wait below sees it destroyed, not
    // just hidden.
    QPointer<VoucherSheet> alive(sheet);
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return done && !alive; }));
    // The answer comes to a sheet that is gone: no toast, no card.
    QTest::qWait(600);
    // The 600 ms wait outlasts the delay; exactly one verify was sent, and no toast appears for
    // the late answer.
    EXPECT_EQ(service.requests("POST", kVerify).size(), 1u);
    EXPECT_EQ(host->toastText(), QString());
}

TEST_F(VoucherSheetTest, theCameraReadsAQrCodeIntoTheFieldAndLooksItUp) {
    service.on("GET", kLookup, Reply::envelope(voucher("QR-2025-0001")));
    RedemptionSheetOptions options;
    // A real scan page with the camera left closed, so the test feeds frames to it by hand through
    // handleFrame.
    options.cameraScan = [](QWidget* context) {
        CameraScanOptions camera;
        camera.openCamera = false;
        camera.target = CameraScanTarget::redemptionCode(QStringLiteral("扫顾客的券码"));
        return showCameraScan(context, camera);
    };
    open(options);
    scan(QStringLiteral("OLD-CODE"));
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().busy(); }));
    QTest::mouseClick(sheet->codeEntry()->cameraButton(), Qt::LeftButton);
    CameraScanPage* page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = window->findChild<CameraScanPage*>()); }));
    // The scan window for the page's size; the QR is centred in it, and the window must be square.
    const QRectF scanWindow = CameraScanPage::_windowRect(QSizeF(page->size()), 1);
    EXPECT_NEAR(scanWindow.width(), scanWindow.height(), 1e-6);

    // A link is no voucher: the page says so and reads on.
    const int before = page->decodedFrames();
    page->handleFrame(pictureWithQr(QStringLiteral("https://example.com/v/1"), page->size(),
                                    scanWindow.center()));
    ASSERT_TRUE(waitUntil([&] { return page->decodedFrames() > before; }));
    EXPECT_EQ(page->hint(),
              QStringLiteral("扫到的不是券码或卡号，请对准顾客手机上的二维码或条形码"));
    // The page stays open after a non-voucher read, so the next frame is still decoded.
    EXPECT_FALSE(page->isHandled());

    const int second = page->decodedFrames();
    QPointer<CameraScanPage> shown(page);
    page->handleFrame(
        pictureWithQr(QStringLiteral("QR-2025-0001"), page->size(), scanWindow.center()));
    // The page may close and be deleted before its counter is read, so either condition ends the
    // wait.
    ASSERT_TRUE(waitUntil([&] { return !shown || shown->decodedFrames() > second; }));
    ASSERT_TRUE(waitUntil([&] { return !shown; }));
    // Two lookups: OLD-CODE from the typed scan, then the code read by the camera.
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kLookup).size() == 2u; }));
    EXPECT_EQ(field()->text(), QStringLiteral("QR-2025-0001"));
    EXPECT_EQ(service.requests("GET", kLookup).at(1).queryValue("voucher_code"), "QR-2025-0001");
    ASSERT_TRUE(waitUntil([&] { return sheet->session().found().has_value(); }));
    EXPECT_EQ(window->findChild<CameraScanPage*>(), nullptr);
    closeBeforeTheClientGoes();
}

TEST_F(VoucherSheetTest, aCameraClosedWithoutACodeLeavesTheFieldAsItWas) {
    RedemptionSheetOptions options;
    // Returns at once with no code, as a camera closed without reading.
    options.cameraScan = [](QWidget*) -> QCoro::Task<std::optional<QString>> {
        co_return std::nullopt;
    };
    open(options);
    QTest::keyClicks(field(), QStringLiteral("KEEP"));
    QTest::mouseClick(sheet->codeEntry()->cameraButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return field()->hasFocus(); }));
    EXPECT_EQ(field()->text(), QStringLiteral("KEEP"));
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace

namespace {

// The whole of a widget lies inside what the sheet's scroll area shows.
bool inSight(QWidget* widget, QScrollArea* scroll) {
    // Maps the widget's origin into viewport coordinates; only a widget wholly inside the
    // viewport's rectangle counts, so one partly clipped at an edge fails.
    QWidget* viewport = scroll->viewport();
    const QRect at(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
    return widget->isVisible() && viewport->rect().contains(at);
}

// The card a lookup brings is on screen at once, its button too, without scrolling by hand;
// after the write-off, the result is not under the toast that announces it.
TEST_F(VoucherSheetTest, theLookupAndTheResultShowWithoutScrollingAndClearOfTheToast) {
    service.on("GET", kLookup, Reply::envelope(voucher("MT-0001")));
    service.on("POST", kVerify, Reply::envelope(verified("HX20250001")));
    open();
    // The sheet's content scrolls inside this area; inSight measures against its viewport.
    auto* scroll = sheet->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    lookUp(QStringLiteral("mt0001"));
    ASSERT_NE(sheet->lookupCard(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return inSight(sheet->lookupCard()->writeOffButton(), scroll); }));
    // The sheet stays inside the window.
    EXPECT_TRUE(window->rect().contains(QRect(sheet->mapTo(window.get(), QPoint(0, 0)),
                                              sheet->size())));

    QTest::mouseClick(sheet->lookupCard()->writeOffButton(), Qt::LeftButton);
    answerDialog("confirmButton");
    ASSERT_TRUE(waitUntil([&] { return sheet->resultCard() != nullptr; }));
    EXPECT_EQ(host->toastText(), QStringLiteral("核销成功"));
    QLabel* toast = nullptr;
    // The toast is the window's own label, above every layer.
    for (QLabel* label : window->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->isVisible() && label->text() == QStringLiteral("核销成功")) {
            toast = label;
        }
    }
    ASSERT_NE(toast, nullptr);
    ASSERT_TRUE(waitUntil([&] { return inSight(sheet->resultCard(), scroll); }));
    const QRect card(sheet->resultCard()->mapTo(window.get(), QPoint(0, 0)),
                     sheet->resultCard()->size());
    const QRect toastAt(toast->mapTo(window.get(), QPoint(0, 0)), toast->size());
    // intersects() is false only when no pixel is shared; the message prints both edges to show by
    // how much they overlap.
    EXPECT_FALSE(card.intersects(toastAt)) << "card bottom " << card.bottom() << ", toast top "
                                           << toastAt.top();
    testsupport::saveScreenshot(window.get(), QStringLiteral("voucher_result_and_toast"));
    closeBeforeTheClientGoes();
}

}  // namespace
