/*
 * Widget tests for the cart's discount sheet. Each test opens the sheet through showDiscountSheet
 * over the host window, then drives it with Qt Test mouse and key events. It then checks the
 * widget texts, the draft the sheet holds while editing, and the settings it hands back. The
 * fixture's result and done are filled when the awaited sheet finishes. Looping tests reset done
 * before each open and dismiss the top overlay, then wait for done, so every case starts with no
 * sheet showing. Most money expectations start from the ¥33.50 that cart() adds up to.
 */
#include "features/cart/discount_sheet.h"
#include "support/async.h"
#include "support/screenshot.h"
#include "support/sheet_host.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using testsupport::waitUntil;

namespace {

// The value is kept as the literal text rather than a number, so a test can check that "85.0"
// comes back in the field exactly as given.
AppliedDiscount percent(const char* value) {
    return {DiscountKind::percent, QString::fromLatin1(value)};
}

AppliedDiscount amount(const char* value) {
    return {DiscountKind::amount, QString::fromLatin1(value)};
}

// Prices are in fen: a unitPrice of 1000 shows as ¥10.00. The product name is built from the id,
// so every line gets a distinct name.
DiscountLineInput line(qint64 productId, qint64 unitPrice, qint64 quantity = 1) {
    return {productId, QStringLiteral("商品%1").arg(productId), unitPrice, quantity, std::nullopt};
}

// Three lines: ¥20.00, ¥5.50 and ¥8.00, ¥33.50 in all.
std::vector<DiscountLineInput> cart() {
    return {line(1, 1000, 2), line(2, 550), line(3, 800)};
}

// Collects the labels in the order the sheet returns its buttons, so a comparison also checks the
// order of the pills.
QStringList texts(const std::vector<QPushButton*>& buttons) {
    QStringList out;
    for (const QPushButton* button : buttons) {
        out << button->text();
    }
    return out;
}

// Lists only the checked buttons; the tests expect at most one checked pill per group, or none
// when the field matches no preset.
QStringList checkedTexts(const std::vector<QPushButton*>& buttons) {
    QStringList out;
    for (const QPushButton* button : buttons) {
        if (button->isChecked()) {
            out << button->text();
        }
    }
    return out;
}

// Returns null when no button has that text; click() then fails the test on its null check instead
// of dereferencing it.
QPushButton* byText(const std::vector<QPushButton*>& buttons, const QString& text) {
    for (QPushButton* button : buttons) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// Keeps the order in which draft.lines yields its entries, which is what the tests compare when
// they check where new and existing entries land.
std::vector<qint64> lineOrder(const DiscountDraft& draft) {
    std::vector<qint64> ids;
    for (const auto& [id, discount] : draft.lines) {
        ids.push_back(id);
    }
    return ids;
}

// Hosts sheets in a 1000×900 window. `sheet` always points at the sheet most recently opened.
class DiscountSheetTest : public testsupport::SheetHostTest {
protected:
    DiscountSheetTest() : SheetHostTest(QSize(1000, 900)) {}

    // Opens the sheet the way the cart does and records what it gives back.
    DiscountSheet* open(DiscountDraft draft, std::vector<qint64> ticked = {},
                        std::vector<DiscountLineInput> lines = cart()) {
        // keepAwaiting stores the sheet's outcome in result and sets done when it finishes, so
        // confirm() and the loops can wait on done.
        testsupport::keepAwaiting(
            showDiscountSheet(window.get(), std::move(draft), std::move(lines), std::move(ticked)),
            result, &done);
        // The sheet is looked up as the host's top content; a null here means showDiscountSheet
        // did not put a DiscountSheet on top, and each caller asserts on it.
        sheet = topContent<DiscountSheet>();
        return sheet;
    }

    void click(QPushButton* button) {
        // These ASSERTs only end click() itself, but gtest still records the failure. Checking
        // visibility makes a click on a hidden control, such as the round-off pills on the
        // ticked-lines tab, fail loudly rather than doing nothing.
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void type(const QString& text) { QTest::keyClicks(sheet->valueField(), text); }

    void eraseField() {
        // Moves the cursor to the end and backspaces one key at a time until the field is empty,
        // so every step goes through the sheet's edit handling the way a user's keys would, unlike
        // a single setText.
        QLineEdit* field = sheet->valueField();
        field->end(false);
        while (!field->text().isEmpty()) {
            QTest::keyClick(field, Qt::Key_Backspace);
        }
    }

    // Presses "确定" and gives what the sheet handed back.
    std::optional<DiscountDraft> confirm() {
        // Waits for two things: done shows the outcome was delivered, and a zero overlay count
        // shows the sheet has actually closed. A later open() would otherwise find the old sheet
        // still on top.
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return done; }));
        EXPECT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
        return result;
    }

    // Reassigned by every open(), so it is only valid until the next sheet is shown.
    DiscountSheet* sheet = nullptr;
    bool done = false;
    // Stays empty unless the sheet was confirmed, as onlyConfirmingGivesTheEditedSettings checks
    // for each way of closing it.
    std::optional<DiscountDraft> result;
};

// With nothing ticked, the ticked-lines tab is disabled and clicking it leaves the sheet on the
// whole order. The sheet opens on percent with an empty field and no rounding. The confirm button
// shows the undiscounted ¥33.50.
TEST_F(DiscountSheetTest, withoutTickedLinesOnlyTheWholeOrderCanBeEdited) {
    ASSERT_NE(open(DiscountDraft::empty()), nullptr);
    EXPECT_TRUE(sheet->isWholeOrder());
    EXPECT_TRUE(sheet->wholeOrderTab()->isChecked());
    EXPECT_EQ(sheet->wholeOrderTab()->text(), QStringLiteral("整单"));
    EXPECT_EQ(sheet->tickedLinesTab()->text(), QStringLiteral("选中商品（未勾选）"));
    EXPECT_FALSE(sheet->tickedLinesTab()->isEnabled());
    QTest::mouseClick(sheet->tickedLinesTab(), Qt::LeftButton);
    EXPECT_TRUE(sheet->isWholeOrder());
    EXPECT_FALSE(sheet->tickedLinesTab()->isChecked());

    EXPECT_TRUE(sheet->roundOffSection()->isVisible());
    EXPECT_EQ(texts(sheet->roundOffPills()),
              (QStringList{QStringLiteral("不抹零"), QStringLiteral("抹到角"),
                           QStringLiteral("抹到元")}));
    EXPECT_EQ(checkedTexts(sheet->roundOffPills()), QStringList{QStringLiteral("不抹零")});
    EXPECT_EQ(sheet->kind(), DiscountKind::percent);
    EXPECT_TRUE(sheet->kindButton(DiscountKind::percent)->isChecked());
    EXPECT_EQ(sheet->kindButton(DiscountKind::percent)->text(), QStringLiteral("折扣率"));
    EXPECT_EQ(sheet->kindButton(DiscountKind::amount)->text(), QStringLiteral("减金额"));
    EXPECT_EQ(sheet->fieldLabel()->text(), QStringLiteral("折扣率（88 表示收原价 88%）"));
    EXPECT_EQ(sheet->fieldSuffix()->text(), QStringLiteral("%"));
    EXPECT_EQ(texts(sheet->presetPills()),
              (QStringList{QStringLiteral("9 折"), QStringLiteral("8.5 折"), QStringLiteral("8 折"),
                           QStringLiteral("7 折")}));
    EXPECT_TRUE(sheet->valueField()->text().isEmpty());
    // The clear button is disabled because an empty draft has nothing to remove.
    EXPECT_FALSE(sheet->clearButton()->isEnabled());
    EXPECT_EQ(sheet->confirmButton()->text(), QStringLiteral("确定 实收 ¥33.50"));
    EXPECT_EQ(sheet->cancelButton()->text(), QStringLiteral("取消"));
}

// One opening scenario. `field` is the text the value field must show; an empty string means the
// ticked lines hold no common value. `selectedPills` lists the preset pills expected to be
// checked. `tickedTab` is the expected label of the ticked-lines tab.
struct OpeningCase {
    const char* name;
    DiscountDraft draft;
    std::vector<qint64> ticked;
    bool wholeOrder;
    DiscountKind kind;
    const char* field;
    QStringList selectedPills;
    const char* tickedTab;
};

TEST_F(DiscountSheetTest, opensOnTheScopeKindAndValueTheSettingsHold) {
    const std::vector<OpeningCase> cases{
        {"both ticked at 8.5",
         {DiscountLines{{1, percent("85")}, {2, percent("85")}}},
         {1, 2},
         false,
         DiscountKind::percent,
         "85",
         {QStringLiteral("8.5 折")},
         "选中商品 2 件"},
        {"ticked lines disagree",
         {DiscountLines{{1, percent("85")}, {2, percent("90")}}},
         {1, 2},
         false,
         DiscountKind::percent,
         "",
         {},
         "选中商品 2 件"},
        {"one ticked line without a discount",
         {DiscountLines{{1, amount("5")}}},
         {1, 2},
         false,
         DiscountKind::amount,
         "",
         {},
         "选中商品 2 件"},
        {"kind of the first ticked line that has one",
         {DiscountLines{{1, amount("5")}, {2, percent("70")}}},
         {3, 2, 1},
         false,
         DiscountKind::percent,
         "",
         {},
         "选中商品 3 件"},
        {"same value, other kind",
         {DiscountLines{{1, amount("5")}, {2, percent("5")}}},
         {1, 2},
         false,
         DiscountKind::amount,
         "",
         {},
         "选中商品 2 件"},
        {"both ticked at five yuan off",
         {DiscountLines{{1, amount("5")}, {3, amount("5")}}},
         {3, 1},
         false,
         DiscountKind::amount,
         "5",
         {QStringLiteral("−¥5")},
         "选中商品 2 件"},
        {"the order discount decides the kind",
         {DiscountLines{{1, percent("85")}}, amount("10")},
         {},
         true,
         DiscountKind::amount,
         "10",
         {QStringLiteral("−¥10")},
         "选中商品（未勾选）"},
        {"a value kept as typed",
         {{}, percent("85.0")},
         {},
         true,
         DiscountKind::percent,
         "85.0",
         {},
         "选中商品（未勾选）"},
    };
    for (const OpeningCase& c : cases) {
        SCOPED_TRACE(c.name);
        // done is still true from the previous case; resetting it lets the wait below see this
        // sheet close.
        done = false;
        ASSERT_NE(open(c.draft, c.ticked), nullptr);
        EXPECT_EQ(sheet->isWholeOrder(), c.wholeOrder);
        EXPECT_EQ(sheet->tickedLinesTab()->isChecked(), !c.wholeOrder);
        EXPECT_EQ(sheet->roundOffSection()->isVisible(), c.wholeOrder);
        EXPECT_EQ(sheet->kind(), c.kind);
        EXPECT_TRUE(sheet->kindButton(c.kind)->isChecked());
        EXPECT_EQ(sheet->valueField()->text(), QString::fromUtf8(c.field));
        EXPECT_EQ(checkedTexts(sheet->presetPills()), c.selectedPills);
        EXPECT_EQ(sheet->tickedLinesTab()->text(), QString::fromUtf8(c.tickedTab));
        // The clear button is enabled in every case because each draft holds at least one
        // discount.
        EXPECT_TRUE(sheet->clearButton()->isEnabled());
        // Opening the sheet must not change the draft: the sheet may only show what it found, not
        // store it back.
        EXPECT_EQ(sheet->draft(), c.draft) << "opening must not change the settings";
        // Each case is dismissed without confirming, so the next open() starts with no sheet on
        // top.
        host->dismissTop();
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
}

TEST_F(DiscountSheetTest, typingSetsEveryTickedLineAndLeavesTheOthersAlone) {
    const DiscountDraft draft{
        DiscountLines{{1, percent("85")}, {2, percent("90")}, {3, amount("2")}}, percent("95"),
        RoundOffMode::jiao};
    ASSERT_NE(open(draft, {2, 1}), nullptr);
    ASSERT_TRUE(sheet->valueField()->text().isEmpty());
    type(QStringLiteral("80"));
    const DiscountLines expected{{1, percent("80")}, {2, percent("80")}, {3, amount("2")}};
    EXPECT_EQ(sheet->draft().lines, expected);
    EXPECT_EQ(sheet->draft().order, percent("95"));
    EXPECT_EQ(sheet->draft().roundOff, RoundOffMode::jiao);
    EXPECT_EQ(checkedTexts(sheet->presetPills()), QStringList{QStringLiteral("8 折")});

    eraseField();
    EXPECT_EQ(sheet->draft().lines, (DiscountLines{{3, amount("2")}}));
    EXPECT_EQ(sheet->draft().order, percent("95"));

    type(QStringLiteral("7"));
    const auto given = confirm();
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->lines, (DiscountLines{{3, amount("2")}, {2, percent("7")}, {1, percent("7")}}))
        << "new entries follow the ticking order";
}

TEST_F(DiscountSheetTest, existingLineEntriesKeepTheirPlace) {
    ASSERT_NE(open({DiscountLines{{1, percent("85")}, {2, amount("5")}}}, {3, 1}), nullptr);
    type(QStringLiteral("70"));
    EXPECT_EQ(lineOrder(sheet->draft()), (std::vector<qint64>{1, 2, 3}));
    EXPECT_EQ(sheet->draft().lines.value(1), percent("70"));
    EXPECT_EQ(sheet->draft().lines.value(2), amount("5"));
    EXPECT_EQ(sheet->draft().lines.value(3), percent("70"));
}

// Runs once for typed keys and once for a paste; both go through the same filter on the field's
// text.
TEST_F(DiscountSheetTest, onlyDigitsAndPointsEnterTheField) {
    for (const bool pasted : {false, true}) {
        SCOPED_TRACE(pasted ? "pasted" : "typed");
        done = false;
        ASSERT_NE(open(DiscountDraft::empty()), nullptr);
        click(sheet->kindButton(DiscountKind::amount));
        if (pasted) {
            // The letter is dropped from the pasted text, just as it is from the typed keys.
            QApplication::clipboard()->setText(QStringLiteral("12a.5"));
            sheet->valueField()->paste();
        } else {
            type(QStringLiteral("12a.5"));
        }
        EXPECT_EQ(sheet->valueField()->text(), QStringLiteral("12.5"));
        EXPECT_EQ(sheet->draft().order, amount("12.5"));
        // ¥33.50 − ¥12.50 = ¥21.00.
        EXPECT_EQ(sheet->payableLabel()->text(), QStringLiteral("¥21.00"));
        if (pasted) {
            // Pasted inside the text, the cursor stays right after what was kept.
            sheet->valueField()->setCursorPosition(2);
            QApplication::clipboard()->setText(QStringLiteral("3元"));
            sheet->valueField()->paste();
            EXPECT_EQ(sheet->valueField()->text(), QStringLiteral("123.5"));
            EXPECT_EQ(sheet->valueField()->cursorPosition(), 3);
            EXPECT_EQ(sheet->draft().order, amount("123.5"));
        }
        host->dismissTop();
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
}

// Checks that the field's text, cursor and focus survive each edit, and that the sheet keeps the
// same QLineEdit rather than replacing it.
TEST_F(DiscountSheetTest, theFieldKeepsItsFocusAndCursorWhileTyping) {
    ASSERT_NE(open(DiscountDraft::empty()), nullptr);
    QLineEdit* field = sheet->valueField();
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    type(QStringLiteral("85"));
    // 3350 fen × 85% = 2847.5 fen, shown as ¥28.48, so the half fen is rounded up here.
    EXPECT_EQ(sheet->payableLabel()->text(), QStringLiteral("¥28.48"));
    // Inserting "0" after the first digit of "85" gives "805", and the cursor moves on to position
    // 2.
    field->setCursorPosition(1);
    type(QStringLiteral("0"));
    EXPECT_EQ(field->text(), QStringLiteral("805"));
    EXPECT_EQ(field->cursorPosition(), 2);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(sheet->valueField(), field);
    // A percentage above 100 is kept as typed and simply takes nothing.
    EXPECT_EQ(sheet->draft().order, percent("805"));
    // An 805% value takes nothing off, so the payable stays at the full ¥33.50.
    EXPECT_EQ(sheet->payableLabel()->text(), QStringLiteral("¥33.50"));
}

// Switching the kind only changes how the field is read. The stored 90% stays in the draft and
// keeps being previewed until a value of the new kind is typed.
TEST_F(DiscountSheetTest, switchingTheKindKeepsTheDiscountUntilAValueIsTyped) {
    ASSERT_NE(open({{}, percent("90")}), nullptr);
    EXPECT_EQ(sheet->valueField()->text(), QStringLiteral("90"));
    click(sheet->kindButton(DiscountKind::amount));
    EXPECT_EQ(sheet->kind(), DiscountKind::amount);
    EXPECT_TRUE(sheet->valueField()->text().isEmpty());
    EXPECT_EQ(sheet->fieldLabel()->text(), QStringLiteral("减免金额（元）"));
    EXPECT_EQ(sheet->fieldSuffix()->text(), QStringLiteral("元"));
    EXPECT_EQ(texts(sheet->presetPills()),
              (QStringList{QStringLiteral("−¥5"), QStringLiteral("−¥10"), QStringLiteral("−¥20"),
                           QStringLiteral("−¥50")}));
    EXPECT_EQ(sheet->draft().order, percent("90"));
    // 10% of ¥33.50 = ¥3.35 off, leaving ¥30.15.
    EXPECT_EQ(sheet->discountLabel()->text(), QStringLiteral("−¥3.35"));
    EXPECT_EQ(sheet->payableLabel()->text(), QStringLiteral("¥30.15"));

    // Back again: the field shows the value the settings still hold.
    click(sheet->kindButton(DiscountKind::percent));
    EXPECT_EQ(sheet->valueField()->text(), QStringLiteral("90"));
    click(sheet->kindButton(DiscountKind::amount));

    // Typing in amount mode replaces the stored percent with ¥3 off: ¥33.50 − ¥3.00 = ¥30.50.
    type(QStringLiteral("3"));
    EXPECT_EQ(sheet->draft().order, amount("3"));
    EXPECT_EQ(sheet->payableLabel()->text(), QStringLiteral("¥30.50"));
    // Emptying the field now clears the order discount entirely. With nothing left to remove, the
    // clear button turns off.
    eraseField();
    EXPECT_EQ(sheet->draft().order, std::nullopt);
    EXPECT_EQ(sheet->payableLabel()->text(), QStringLiteral("¥33.50"));
    EXPECT_FALSE(sheet->clearButton()->isEnabled());
}

// A preset writes its value into the field, so the draft and the preview change as if the value
// had been typed. 80% of ¥33.50 is ¥26.80.
TEST_F(DiscountSheetTest, aPresetPutsItsValueInTheFieldForTheCurrentKind) {
    ASSERT_NE(open(DiscountDraft::empty()), nullptr);
    click(byText(sheet->presetPills(), QStringLiteral("8 折")));
    EXPECT_EQ(sheet->valueField()->text(), QStringLiteral("80"));
    EXPECT_EQ(sheet->draft().order, percent("80"));
    EXPECT_EQ(checkedTexts(sheet->presetPills()), QStringList{QStringLiteral("8 折")});
    EXPECT_EQ(sheet->payableLabel()->text(), QStringLiteral("¥26.80"));
    EXPECT_TRUE(sheet->clearButton()->isEnabled());

    click(sheet->kindButton(DiscountKind::amount));
    // On the amount kind no pill matches the field, so none is checked.
    EXPECT_TRUE(checkedTexts(sheet->presetPills()).isEmpty());
    click(byText(sheet->presetPills(), QStringLiteral("−¥5")));
    EXPECT_EQ(sheet->valueField()->text(), QStringLiteral("5"));
    EXPECT_EQ(checkedTexts(sheet->presetPills()), QStringList{QStringLiteral("−¥5")});
    const auto given = confirm();
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->order, amount("5"));
    EXPECT_TRUE(given->lines.isEmpty());
}

TEST_F(DiscountSheetTest, clearingRemovesEveryDiscountAndTheRounding) {
    const DiscountDraft draft{DiscountLines{{1, percent("85")}, {3, amount("2")}}, percent("90"),
                              RoundOffMode::yuan};
    ASSERT_NE(open(draft, {1}), nullptr);
    EXPECT_EQ(sheet->valueField()->text(), QStringLiteral("85"));
    ASSERT_TRUE(sheet->clearButton()->isEnabled());
    click(sheet->clearButton());
    EXPECT_TRUE(sheet->valueField()->text().isEmpty());
    EXPECT_FALSE(sheet->clearButton()->isEnabled());
    EXPECT_EQ(sheet->confirmButton()->text(), QStringLiteral("确定 实收 ¥33.50"));
    const auto given = confirm();
    ASSERT_TRUE(given.has_value());
    EXPECT_TRUE(given->isEmpty());
    EXPECT_EQ(*given, DiscountDraft::empty());
}

// Rounding is set on the whole-order tab. The round-off section is hidden while the ticked-lines
// tab is showing, but the chosen mode stays in the draft, in the preview and in the result.
TEST_F(DiscountSheetTest, roundingIsHiddenForTickedLinesButStaysChosen) {
    ASSERT_NE(open(DiscountDraft::empty(), {2}), nullptr);
    EXPECT_FALSE(sheet->roundOffSection()->isVisible());
    click(sheet->wholeOrderTab());
    EXPECT_TRUE(sheet->isWholeOrder());
    click(byText(sheet->roundOffPills(), QStringLiteral("抹到元")));
    EXPECT_EQ(sheet->draft().roundOff, RoundOffMode::yuan);
    EXPECT_EQ(checkedTexts(sheet->roundOffPills()), QStringList{QStringLiteral("抹到元")});
    // Rounding to the yuan takes ¥33.50 down to ¥33.00.
    EXPECT_EQ(sheet->payableLabel()->text(), QStringLiteral("¥33.00"));

    click(sheet->tickedLinesTab());
    EXPECT_FALSE(sheet->isWholeOrder());
    EXPECT_FALSE(sheet->roundOffSection()->isVisible());
    type(QStringLiteral("50"));
    EXPECT_EQ(sheet->draft().roundOff, RoundOffMode::yuan);
    EXPECT_EQ(sheet->draft().lines, (DiscountLines{{2, percent("50")}}));
    // 33.50 less 2.75 off the second line is 30.75, rounded down to 30.00.
    EXPECT_EQ(sheet->payableLabel()->text(), QStringLiteral("¥30.00"));
    const auto given = confirm();
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->roundOff, RoundOffMode::yuan);
    EXPECT_EQ(given->order, std::nullopt);
}

// One preview scenario with its own cart. origin, caption, discount and payable are the expected
// texts of the four preview labels.
struct PreviewCase {
    const char* name;
    std::vector<DiscountLineInput> lines;
    DiscountDraft draft;
    const char* origin;
    const char* caption;
    const char* discount;
    const char* payable;
};

TEST_F(DiscountSheetTest, thePreviewBreaksTheDiscountDown) {
    // The caption names only the parts that take something. In the second case: 20% off the ¥5.50
    // line is ¥1.10, plus ¥3.00 off the order, so ¥25.50 − ¥4.10 = ¥21.40, which is already on a
    // jiao, so no 抹零 part is shown. In the third case: 1999 + 3 × 999 = 4996 fen. 15% of that is
    // 749.4 fen, shown as ¥7.49. ¥49.96 − ¥7.49 = ¥42.47, and rounding to the yuan takes off
    // another ¥0.47.
    const std::vector<PreviewCase> cases{
        {"nothing set", cart(), {}, "¥33.50", "优惠", "−¥0.00", "¥33.50"},
        {"line, order and no rounding left",
         {line(1, 1000, 2), line(2, 550)},
         {DiscountLines{{2, percent("80")}}, amount("3"), RoundOffMode::jiao},
         "¥25.50",
         "优惠 单项 −¥1.10 整单 −¥3.00",
         "−¥4.10",
         "¥21.40"},
        {"order and rounding",
         {line(1, 1999), line(2, 999, 3)},
         {{}, percent("85"), RoundOffMode::yuan},
         "¥49.96",
         "优惠 整单 −¥7.49 抹零 −¥0.47",
         "−¥7.96",
         "¥42.00"},
        {"rounding alone",
         {line(1, 1234)},
         {{}, {}, RoundOffMode::jiao},
         "¥12.34",
         "优惠 抹零 −¥0.04",
         "−¥0.04",
         "¥12.30"},
        {"a discount for a product no longer on the sheet takes nothing",
         {line(1, 1000)},
         {DiscountLines{{9, amount("5")}}},
         "¥10.00",
         "优惠",
         "−¥0.00",
         "¥10.00"},
    };
    // Each case opens with no ticked lines and its own cart, and is dismissed before the next.
    for (const PreviewCase& c : cases) {
        SCOPED_TRACE(c.name);
        done = false;
        ASSERT_NE(open(c.draft, {}, c.lines), nullptr);
        EXPECT_EQ(sheet->originLabel()->text(), QString::fromUtf8(c.origin));
        EXPECT_EQ(sheet->discountCaption()->text(), QString::fromUtf8(c.caption));
        EXPECT_EQ(sheet->discountLabel()->text(), QString::fromUtf8(c.discount));
        EXPECT_EQ(sheet->payableLabel()->text(), QString::fromUtf8(c.payable));
        EXPECT_EQ(sheet->confirmButton()->text(),
                  QStringLiteral("确定 实收 ") + QString::fromUtf8(c.payable));
        host->dismissTop();
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
}

// The same edit is ended four ways: the cancel button, a click outside the sheet, Escape in the
// field, and confirm. Only confirm may deliver a result.
TEST_F(DiscountSheetTest, onlyConfirmingGivesTheEditedSettings) {
    for (const char* way : {"cancel", "outside", "escape", "confirm"}) {
        SCOPED_TRACE(way);
        done = false;
        // result must be reset, because a previous confirm would otherwise leave a value behind.
        result.reset();
        ASSERT_NE(open({{}, percent("90")}), nullptr);
        ASSERT_TRUE(waitUntil([&] { return sheet->valueField()->hasFocus(); }));
        // The focused field's cursor sits after "90", so typing "5" gives 905, an edit that
        // differs from the opening settings.
        type(QStringLiteral("5"));
        ASSERT_EQ(sheet->draft().order, percent("905"));
        const QString action = QLatin1String(way);
        if (action == QLatin1String("cancel")) {
            click(sheet->cancelButton());
        } else if (action == QLatin1String("outside")) {
            // Clicks at (5, 5) on the widget two levels above the sheet, a point outside the sheet
            // itself.
            QTest::mouseClick(sheet->parentWidget()->parentWidget(), Qt::LeftButton, {},
                              QPoint(5, 5));
        } else if (action == QLatin1String("escape")) {
            QTest::keyClick(sheet->valueField(), Qt::Key_Escape);
        } else {
            click(sheet->confirmButton());
        }
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_EQ(result.has_value(), action == QLatin1String("confirm"));
        if (result) {
            EXPECT_EQ(result->order, percent("905"));
        }
        // Whichever way it ended, the overlay must be gone before the next round opens a sheet.
        EXPECT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    }
}

// The sheet's height is capped at 82% of the window's height, and its content scrolls once it no
// longer fits.
TEST_F(DiscountSheetTest, aLongSheetScrollsWithinMostOfTheWindow) {
    window->resize(1000, 1400);
    ASSERT_NE(open(DiscountDraft::empty()), nullptr);
    QTest::qWait(20);
    const int natural = sheet->height();
    // In a 1400-pixel window the cap is 1148, which the sheet's natural height stays under, so
    // there is nothing to scroll.
    EXPECT_LT(natural, 1400 * 82 / 100);
    EXPECT_EQ(sheet->scrollArea()->verticalScrollBar()->maximum(), 0);

    window->resize(1000, 480);
    ASSERT_TRUE(waitUntil([&] { return sheet->height() < natural; }));
    // In a 480-pixel window the cap is 480 × 82 / 100 = 393 in integer arithmetic; the extra pixel
    // allows for rounding in the layout.
    EXPECT_LE(sheet->height(), 480 * 82 / 100 + 1);
    EXPECT_TRUE(waitUntil([&] { return sheet->scrollArea()->verticalScrollBar()->maximum() > 0; }));
}

// Saves an image of the sheet with line, order and jiao rounding all set, the same draft as the
// second preview case.
TEST_F(DiscountSheetTest, screenshotOfTheOpenSheet) {
    window->resize(1000, 860);
    ASSERT_NE(open({DiscountLines{{2, percent("80")}}, amount("3"), RoundOffMode::jiao}, {},
                   {line(1, 1000, 2), line(2, 550)}),
              nullptr);
    QTest::qWait(50);
    const QString path =
        testsupport::saveScreenshot(window.get(), QStringLiteral("discount_sheet"));
    // A file larger than 5000 bytes is taken as a sign that real content was painted, not an empty
    // image.
    EXPECT_GT(QFileInfo(path).size(), 5000);
}

}  // namespace
