/*
 * Drives the shift sheet against a scripted service and checks what the user sees and what gets
 * posted. Each test first registers the service's replies, then opens the sheet through the helper
 * `open`, then types into the cash and notes fields and clicks or presses keys. It waits for the
 * sheet's view, its toasts or the dialog on top to change. Tests covering several cases open and
 * dismiss the sheet once per case and reset `done` between rounds. The last test also builds slips
 * with `closedShiftSlip` directly to follow the opening note onto paper.
 */
#include "core/theme/app_theme.h"
#include "features/shifts/shift_sheet.h"
#include "features/shifts/shift_slip.h"
#include "features/shifts/shift_summary_block.h"
#include "support/async.h"
#include "support/screenshot.h"
#include "support/service_fixture.h"
#include "support/sheet_host.h"

#include <QApplication>
#include <QColor>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using nlohmann::json;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// Paths the sheet calls; the close path carries shift id 7, the id `runningShift` reports.
const std::string kShifts = "/api/merchant/mall/v1/shift_records";
const std::string kCurrent = kShifts + "/current";
const std::string kClose = kShifts + "/7/close";

// An open shift as the service reports it: id 7 with an opening cash of 100. The active view
// formats that as "期初 ¥100.00".
json runningShift() {
    return {{"id", 7},
            {"status", "open"},
            {"admin_name", "小王"},
            {"start_time", "2025-03-07 08:00:00"},
            {"opening_cash", 100}};
}

// The current-state payload for a running shift, with the given summary passed through as the
// reconciliation figures.
json activeState(json summary) {
    return {{"has_active_shift", true}, {"shift", runningShift()}, {"summary", std::move(summary)}};
}

// Hosts the sheet in a 1000×800 window while the service fixture answers its requests and records
// them for later checks.
class ShiftSheetTest : public testsupport::SheetHostTest, protected testsupport::ServiceFixture {
protected:
    ShiftSheetTest() : SheetHostTest(QSize(1000, 800)) {}

    // The GET reply must be registered before the sheet is shown, because the sheet reads the
    // current state as soon as it opens. The call leaves the sheet as the single overlay, and the
    // tests later take `done` turning true as the sign that it has finished. This helper returns
    // once the loading view has been left.
    void open(json current) {
        service.on("GET", kCurrent, Reply::envelope(std::move(current)));
        testsupport::keepAwaiting(showShiftSheet(window.get(), api), &done);
        ASSERT_EQ(host->overlayCount(), 1);
        sheet = topContent<ShiftSheet>();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitUntil([&] { return sheet->view() != ShiftSheet::View::loading; }));
    }

    // Sets both fields every time, so a call without notes clears notes typed by an earlier call.
    void type(const QString& cash, const QString& notes = {}) {
        sheet->cashField()->setText(cash);
        sheet->notesField()->setText(notes);
    }

    QString toast() const { return host->toastText(); }

    // The question on top, when there is one.
    QString dialogText() const {
        // Empty while nothing or the sheet itself is on top. Otherwise every label's text is
        // joined with '|', so `contains` can match a multi-line text held by one label.
        QWidget* top = host->topContent();
        if (!top || top == sheet) {
            return {};
        }
        QStringList texts;
        for (const QLabel* label : top->findChildren<QLabel*>()) {
            texts << label->text();
        }
        return texts.join(QLatin1Char('|'));
    }

    // Finds the button by object name in whatever is on top, normally the confirmation dialog.
    void answer(const char* button) {
        auto* pressed = host->topContent()->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(pressed, nullptr) << button;
        QTest::mouseClick(pressed, Qt::LeftButton);
    }

    // Set once the sheet's awaited result completes; it is reset by hand whenever a test opens the
    // sheet again.
    bool done = false;
    ShiftSheet* sheet = nullptr;
};

TEST_F(ShiftSheetTest, opensAShiftWithTheTypedFloatExactToTheFen) {
    open({{"has_active_shift", false}});
    EXPECT_EQ(sheet->view(), ShiftSheet::View::open);
    EXPECT_TRUE(sheet->bodyText().contains(
        QStringLiteral("当前没有开班。开班后这一班的钱都记在你名下，交班时好对账。")));
    EXPECT_EQ(sheet->cashField()->placeholderText(), QStringLiteral("例如 500"));

    // Refused amounts never reach the service.
    const struct {
        const char* typed;
        const char* toast;
    } refusals[] = {{"", "请填写期初备用金"},      {"  ", "请填写期初备用金"},
                    {"-1", "请输入正确的金额"},    {"abc", "请输入正确的金额"},
                    {"inf", "请输入正确的金额"},   {"nan", "请输入正确的金额"},
                    {"1e9", "请输入正确的金额"},   {"12.345", "请输入正确的金额"}};
    // A different toast is shown before each try, so two refusals in a row with the same message
    // cannot pass on the earlier one's toast.
    for (const auto& refusal : refusals) {
        host->showToast(QStringLiteral("之前"));
        type(QString::fromUtf8(refusal.typed));
        QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
        EXPECT_EQ(toast(), QString::fromUtf8(refusal.toast)) << refusal.typed;
    }
    // Every refusal was settled locally; not one POST reached the service.
    EXPECT_TRUE(service.requests("POST", kShifts).empty());

    // Zero is a float too; notes of spaces are not sent. The next state is read at once.
    service.on("POST", kShifts, Reply::envelope({{"shift", runningShift()}}));
    service.on("GET", kCurrent, Reply::envelope(activeState(json::object())));
    // The cash " 0 " is trimmed and accepted as a float of zero, and notes made only of spaces are
    // treated as empty.
    type(QStringLiteral(" 0 "), QStringLiteral("   "));
    QTest::keyClick(sheet->cashField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("开班成功"); }));
    ASSERT_EQ(service.requests("POST", kShifts).size(), 1u);
    // Zero goes out as a number, and the body has no "notes" key at all.
    EXPECT_EQ(service.requests("POST", kShifts).at(0).json, (json{{"opening_cash", 0}}));
    // The active view shows the service's figures: opening 100 from the re-read shift, not the 0
    // that was typed. The cash field is cleared for the closing count.
    ASSERT_TRUE(waitUntil([&] { return sheet->view() == ShiftSheet::View::active; }));
    EXPECT_TRUE(sheet->cashField()->text().isEmpty());
    EXPECT_EQ(sheet->cashField()->placeholderText(), QStringLiteral("点完钱填这里"));
    EXPECT_TRUE(sheet->bodyText().contains(QStringLiteral("小王  ·  2025-03-07 08:00:00 开班")));
    EXPECT_TRUE(sheet->bodyText().contains(QStringLiteral("期初 ¥100.00")));
}

// An open whose answer was lost may have opened the shift: the sheet reads the shift again
// instead of saying it failed.
TEST_F(ShiftSheetTest, anOpenWhoseAnswerWasLostReadsTheShiftAgain) {
    // A dropped POST leaves the outcome unknown, so the sheet reads the current state instead of
    // reporting failure.
    open({{"has_active_shift", false}});
    service.on("POST", kShifts, Reply::dropped());
    service.on("GET", kCurrent, Reply::envelope(activeState(json::object())));
    type(QStringLiteral("500"));
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("开班结果未知，已重新读取班次"); }))
        << toast().toStdString();
    ASSERT_TRUE(waitUntil([&] { return sheet->view() == ShiftSheet::View::active; }));
    // At least two reads: the one on open and the re-read after the lost answer.
    EXPECT_GE(service.requests("GET", kCurrent).size(), 2u);
}

TEST_F(ShiftSheetTest, aFailedOpenKeepsWhatWasTyped) {
    open({{"has_active_shift", false}});
    // A business error: code 422 with a message, which the toast appends after the failure prefix.
    service.on("POST", kShifts, Reply::json({{"code", 422}, {"msg", "已有进行中的班次"}}));
    type(QStringLiteral("500"), QStringLiteral("早班"));
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("开班失败：已有进行中的班次"); }));
    // The typed values survive the failure and the button is enabled again, so the user can retry
    // without retyping.
    EXPECT_EQ(sheet->cashField()->text(), QStringLiteral("500"));
    EXPECT_EQ(sheet->notesField()->text(), QStringLiteral("早班"));
    EXPECT_TRUE(sheet->mainButton()->isEnabled());
    // Non-empty notes travel with the amount in the same POST body.
    EXPECT_EQ(service.requests("POST", kShifts).at(0).json,
              (json{{"opening_cash", 500}, {"notes", "早班"}}));
}

// The confirmation computes in fen: 100.10 counted against 100.20 expected differs by -0.10,
// not by a double's -0.09999999999999432.
TEST_F(ShiftSheetTest, theConfirmationShowsTheCountAndTheDifferenceWhenTheBookKnowsIt) {
    // Each case opens a fresh sheet, types a count, reads the confirmation, then backs out.
    const struct {
        const char* name;
        json summary;
        const char* counted;
        const char* text;
    } cases[] = {
        {"expected", {{"cash_expected", 100.2}}, "100.10",
         "实点现金 ¥100.10\n账面应有 ¥100.20\n差异 −¥0.10"},
        {"drift", {{"cash_expected", 0.1 + 0.2}}, "0.3", "实点现金 ¥0.30\n账面应有 ¥0.30\n差异 ¥0.00"},
        {"unknown", json::object(), "115.5", "实点现金 ¥115.50"},
    };
    // In the "drift" case, 0.1 + 0.2 is 0.30000000000000004 as a double; counting in fen still
    // shows a difference of ¥0.00. In the "unknown" case the summary has no expected cash, so only
    // the counted line appears.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(activeState(c.summary));
        ASSERT_EQ(sheet->view(), ShiftSheet::View::active);
        type(QString::fromUtf8(c.counted));
        QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !dialogText().isEmpty(); }));
        EXPECT_TRUE(dialogText().contains(QString::fromUtf8(c.text))) << dialogText().toStdString();
        EXPECT_TRUE(dialogText().contains(QStringLiteral("确认交班")));
        // Backing out of the confirmation returns to the sheet without closing anything; the sheet
        // is then dismissed so the next case can open a fresh one.
        answer("cancelButton");  // "再核一遍"
        ASSERT_TRUE(waitUntil([&] { return host->topContent() == sheet; }));
        host->dismissTop();
        ASSERT_TRUE(waitUntil([&] { return done; }));
        done = false;
    }
    // No case confirmed, so no close was ever posted.
    EXPECT_TRUE(service.requests("POST", kClose).empty());
}

TEST_F(ShiftSheetTest, closingShowsTheDifferenceAndWarnsByTheReconciliation) {
    // Each case pairs the close reply with the difference label and the warning it must produce.
    // With -1.01 against 1.00 the limit on the small warning is inclusive at one yuan. In
    // "noShiftDifference" the shift carries no difference, yet the summary's 0.01 still raises the
    // small warning while the label reads ¥0.00.
    const struct {
        const char* name;
        json shift;
        json summary;
        const char* difference;
        // Empty: no warning. Up to ¥1.00 a difference is worth a look; beyond it, large.
        const char* warning;
    } cases[] = {
        {"balanced", {{"id", 7}, {"status", "closed"}, {"cash_difference", 0}},
         {{"opening_cash", 100}, {"cash_expected", 115.5}, {"closing_cash", 115.5},
          {"cash_difference", 0.004}},
         "现金差异 ¥0.00", ""},
        {"noShiftDifference", {{"id", 7}, {"status", "closed"}}, {{"cash_difference", 0.01}},
         "现金差异 ¥0.00", "有差异，请核对现金与收款记录"},
        {"short", {{"id", 7}, {"status", "closed"}, {"cash_difference", -0.5}},
         {{"cash_difference", -0.5}}, "现金差异 −¥0.50", "有差异，请核对现金与收款记录"},
        {"aYuanOver", {{"id", 7}, {"status", "closed"}, {"cash_difference", 1}},
         {{"cash_difference", 1}}, "现金差异 ¥1.00", "有差异，请核对现金与收款记录"},
        {"justBeyond", {{"id", 7}, {"status", "closed"}, {"cash_difference", -1.01}},
         {{"cash_difference", -1.01}}, "现金差异 −¥1.01", "差异较大，请核对现金与收款记录"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The closing count 115.5 matches the expected 115.5 in every case; the differences come
        // only from the close reply.
        open(activeState({{"cash_expected", 115.5}}));
        service.on("POST", kClose, Reply::envelope({{"shift", c.shift}, {"summary", c.summary}}));
        // After closing, the sheet's re-read finds no running shift.
        service.on("GET", kCurrent, Reply::envelope({{"has_active_shift", false}}));
        type(QStringLiteral("115.5"), QStringLiteral("晚班"));
        QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !dialogText().isEmpty(); }));
        answer("confirmButton");
        ASSERT_TRUE(waitUntil([&] { return sheet->view() == ShiftSheet::View::closed; }));
        // The closed view can appear before submission ends; the labels are checked only after it
        // has ended.
        ASSERT_TRUE(waitUntil([&] { return !sheet->isSubmitting(); }));
        auto* difference = sheet->findChild<QLabel*>(QStringLiteral("shiftDifference"));
        ASSERT_NE(difference, nullptr);
        EXPECT_EQ(difference->text(), QString::fromUtf8(c.difference));
        const QString warning = QString::fromUtf8(c.warning);
        // Each warning text must appear exactly when the case expects it, and the other must not;
        // both are false in the balanced case.
        EXPECT_EQ(sheet->bodyText().contains(QStringLiteral("差异较大，请核对现金与收款记录")),
                  warning.startsWith(QStringLiteral("差异较大")));
        EXPECT_EQ(sheet->bodyText().contains(QStringLiteral("有差异，请核对现金与收款记录")),
                  warning.startsWith(QStringLiteral("有差异")));
        auto* warningLabel = sheet->findChild<QLabel*>(QStringLiteral("shiftDifferenceWarning"));
        if (!warning.isEmpty()) {
            ASSERT_NE(warningLabel, nullptr);
            // Amber for a small difference, red for a large one.
            const QRegularExpressionMatch colour =
                QRegularExpression(QStringLiteral("color: (#[0-9a-fA-F]{6})"))
                    .match(warningLabel->styleSheet());
            ASSERT_TRUE(colour.hasMatch()) << warningLabel->styleSheet().toStdString();
            // Hue in degrees from the label's stylesheet colour. A large difference must use the
            // theme's error colour exactly, while a small one needs only an amber hue between 25
            // and 55.
            const int hue = QColor(colour.captured(1)).hue();
            if (warning.startsWith(QStringLiteral("差异较大"))) {
                EXPECT_EQ(colour.captured(1), AppTheme::css(AppTheme::error));
            } else {
                EXPECT_TRUE(hue >= 25 && hue <= 55) << hue;
            }
        }
        ASSERT_NE(sheet->summaryBlock(), nullptr);
        EXPECT_EQ(sheet->summaryBlock()->title(), QStringLiteral("本班对账"));
        // Cash is cleared after closing, and the save-slip action is offered in the closed view.
        EXPECT_TRUE(sheet->cashField()->text().isEmpty());
        EXPECT_NE(sheet->findChild<QPushButton*>(QStringLiteral("slipSave")), nullptr);
        if (QString::fromUtf8(c.name) == QStringLiteral("short")) {
            testsupport::saveScreenshot(window.get(), QStringLiteral("shift_closed_short"));
        }

        // "完成" goes back to what the service says now: no shift running.
        QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
        EXPECT_EQ(sheet->view(), ShiftSheet::View::open);
        host->dismissTop();
        ASSERT_TRUE(waitUntil([&] { return done; }));
        done = false;
    }
    const auto closes = service.requests("POST", kClose);
    // One close per case, five in all; the first body shows the typed count as a number alongside
    // the notes.
    ASSERT_EQ(closes.size(), 5u);
    EXPECT_EQ(closes.at(0).json, (json{{"closing_cash", 115.5}, {"notes", "晚班"}}));
}

TEST_F(ShiftSheetTest, aFailedLoadOffersRetryAndAFlagWithoutAShiftOpensOne) {
    // A 500 with a plain-text body makes the load fail; refresh is disabled while loading and
    // enabled once the error view shows.
    service.on("GET", kCurrent, Reply{.status = 500, .body = "down"});
    testsupport::keepAwaiting(showShiftSheet(window.get(), api), &done);
    sheet = topContent<ShiftSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->refreshButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return sheet->view() == ShiftSheet::View::error; }));
    EXPECT_TRUE(sheet->refreshButton()->isEnabled());
    auto* retry = sheet->findChild<QPushButton*>(QStringLiteral("shiftRetry"));
    ASSERT_NE(retry, nullptr);

    // The flag says a shift is active but no shift object comes with it, so the sheet offers to
    // open one.
    service.on("GET", kCurrent, Reply::envelope({{"has_active_shift", true}}));
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->view() == ShiftSheet::View::open; }));
    // Two reads: the failed one and the retry.
    EXPECT_EQ(service.requests("GET", kCurrent).size(), 2u);
}

TEST_F(ShiftSheetTest, anAnswerAfterTheSheetClosedTouchesNothing) {
    open(activeState(json::object()));
    // The close reply arrives 200 ms after the request, which leaves time to dismiss the sheet
    // while it is submitting.
    Reply slow = Reply::envelope({{"shift", {{"id", 7}}}, {"summary", json::object()}});
    slow.delay = std::chrono::milliseconds(200);
    service.on("POST", kClose, slow);
    type(QStringLiteral("1"));
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !dialogText().isEmpty(); }));
    answer("confirmButton");
    ASSERT_TRUE(waitUntil([&] { return sheet->isSubmitting(); }));
    EXPECT_FALSE(sheet->mainButton()->isEnabled());
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(waitUntil([&] { return service.requests("POST", kClose).size() == 1; }));
    // Waiting 300 ms, longer than the reply's delay, lets the late answer arrive; it must neither
    // reopen an overlay nor trigger a reload.
    QTest::qWait(300);
    EXPECT_EQ(host->overlayCount(), 0);
    EXPECT_EQ(service.requests("GET", kCurrent).size(), 1u);  // no reload after the close
}

}  // namespace

namespace {

// The sheet is titled by what it offers, and Escape closes it even when the keyboard was in a
// field of the window beneath (the search field, where a scan lands) when it opened.
TEST_F(ShiftSheetTest, theTitleNamesWhatIsOfferedAndEscapeClosesIt) {
    // A focused line edit in the window below stands in for where keyboard input lands before the
    // sheet opens.
    auto* search = new QLineEdit(window.get());
    search->show();
    search->setFocus();
    ASSERT_TRUE(waitUntil([&] { return search->hasFocus(); }));
    open({{"has_active_shift", false}});
    auto* title = sheet->findChild<QLabel*>(QStringLiteral("sheetTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("开班"));
    // The float is typed at once.
    ASSERT_TRUE(waitUntil([&] { return sheet->cashField()->hasFocus(); }))
        << "the keyboard is at "
        << (QApplication::focusWidget()
                ? QApplication::focusWidget()->metaObject()->className() + std::string(" ") +
                      QApplication::focusWidget()->objectName().toStdString()
                : std::string("nothing"));
    // Escape is sent to whatever has focus, so this proves focus moved into the sheet.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(host->overlayCount(), 0);
    done = false;

    // Focus goes back to the field below before the second round; in the active state focus only
    // needs to be somewhere inside the sheet.
    search->setFocus();
    open(activeState(json::object()));
    title = sheet->findChild<QLabel*>(QStringLiteral("sheetTitle"));
    EXPECT_EQ(title->text(), QStringLiteral("交班"));
    ASSERT_TRUE(waitUntil([&] { return sheet->isAncestorOf(QApplication::focusWidget()); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return done; }));
}

// The note typed at opening follows the shift: on its card, in the close view and on the
// slip, as plain text.
TEST_F(ShiftSheetTest, theOpeningNoteShowsOnTheCardTheCloseViewAndTheSlip) {
    json shift = runningShift();
    // Notes containing markup check that the text is shown as typed and never rendered.
    shift["notes"] = "早班 <b>甲</b>";
    open({{"has_active_shift", true}, {"shift", shift}, {"summary", json::object()}});
    ASSERT_EQ(sheet->view(), ShiftSheet::View::active);
    auto* note = sheet->findChild<QLabel*>(QStringLiteral("shiftNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("开班备注：早班 <b>甲</b>"));
    // Plain-text format keeps the tags visible as characters instead of being parsed as bold.
    EXPECT_EQ(note->textFormat(), Qt::PlainText);

    json closedShift = shift;
    closedShift["status"] = "closed";
    closedShift["end_time"] = "2025-03-07 16:00:00";
    service.on("POST", kClose, Reply::envelope({{"shift", closedShift}, {"summary", json::object()}}));
    service.on("GET", kCurrent, Reply::envelope({{"has_active_shift", false}}));
    type(QStringLiteral("100"));
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !dialogText().isEmpty(); }));
    answer("confirmButton");
    ASSERT_TRUE(waitUntil([&] { return sheet->view() == ShiftSheet::View::closed; }));
    EXPECT_TRUE(sheet->bodyText().contains(QStringLiteral("开班备注：早班 <b>甲</b>")));

    // Built directly from the closed shift with an empty summary; its header must carry the note
    // after the label.
    const ShiftSlip slip = closedShiftSlip(PosShift::fromJson(closedShift), PosShiftSummary{},
                                           QStringLiteral("一号店"), QDateTime::currentDateTime());
    EXPECT_TRUE(slip.headerLines.contains(QStringLiteral("开班备注 早班 <b>甲</b>")))
        << slip.headerLines.join(QLatin1Char('|')).toStdString();
    // No note, no line.
    const ShiftSlip bare = closedShiftSlip(PosShift::fromJson(runningShift()), PosShiftSummary{},
                                           QString(), QDateTime::currentDateTime());
    for (const QString& line : bare.headerLines) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("开班备注"))) << line.toStdString();
    }
}

}  // namespace
