/*
 * Drives the points-deduction sheet through a fake service that answers the points preview
 * request. The fixture opens the sheet with showPointsSheet, keeps awaiting its task so that
 * `done` turns true and `chosen` receives the result once the sheet closes, and looks widgets up
 * by object name. The tests cover the loading state, every way the preview can leave points
 * unusable, the figures drawn from the deduction ratio, input filtering, and the limits checked on
 * confirmation. An empty `chosen` after `done` means the sheet closed without a choice; a value,
 * even 0, means a confirmed choice.
 */
#include "features/members/points_sheet.h"
#include "core/theme/busy_indicator.h"
#include "support/async.h"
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

const std::string kPreview = "/api/merchant/mall/v1/pos/points/preview";
constexpr qint64 kMemberId = 42;

// Builds an enabled preview whose money limit follows from the point limit, e.g. 500 points at
// ratio 100 gives max_deduction_amount 5.0; the member always holds 800 points.
json enabledPreview(qint64 maxPoints, qint64 ratio = 100) {
    return {{"points_enabled", true},
            {"member_points", 800},
            {"deduction_ratio", ratio},
            {"max_deduction_points", maxPoints},
            {"max_deduction_amount", static_cast<double>(maxPoints) / static_cast<double>(ratio)}};
}

class PointsSheetTest : public testsupport::SheetHostTest, protected testsupport::ServiceFixture {
protected:
    // Opens the sheet for an order of `amountDue`; the preview answers with `reply`.
    void open(Reply reply, qint64 usedPoints = 0, Money amountDue = Money(1250)) {
        // The reply must be registered before the sheet is shown, because the sheet sends its
        // preview request as soon as it opens.
        service.on("GET", kPreview, std::move(reply));
        // The task's result lands in `chosen` and `done` is set once it finishes, so tests poll
        // `done` before they read `chosen`.
        testsupport::keepAwaiting(
            showPointsSheet(window.get(), api, usedPoints, kMemberId, amountDue), chosen, &done);
        ASSERT_EQ(host->overlayCount(), 1);
        sheet = topContent<PointsSheet>();
        ASSERT_NE(sheet, nullptr);
    }

    void openLoaded(const json& preview, qint64 usedPoints = 0, Money amountDue = Money(1250)) {
        open(Reply::envelope(preview), usedPoints, amountDue);
        // The loaded frame is shown on the event loop's next round, as a layout shows a new
        // child: a cashier cannot press its buttons before, and neither does the test.
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading() && primary()->isVisible(); }));
    }

    template <typename T>
    T* child(const char* name) const {
        return sheet->findChild<T*>(QString::fromLatin1(name));
    }
    QString text(const char* name) const {
        auto* label = child<QLabel>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }
    QLineEdit* field() const { return child<QLineEdit>("pointsField"); }
    QPushButton* primary() const { return child<QPushButton>("sheetPrimary"); }
    QPushButton* secondary() const { return child<QPushButton>("sheetSecondary"); }
    bool messageShown() const {
        auto* box = child<QLabel>("pointsMessage");
        return box && box->isVisible();
    }

    // Clears the field first, so every call replaces the whole entry rather than appending to it;
    // each key press still passes through the field's input filtering.
    void type(const QString& keys) {
        field()->clear();
        QTest::keyClicks(field(), keys);
    }
    void confirm() { QTest::mouseClick(primary(), Qt::LeftButton); }

    PointsSheet* sheet = nullptr;
    bool done = false;
    std::optional<qint64> chosen;
};

TEST_F(PointsSheetTest, WhileLoadingOnlyCancelWorks) {
    // The 300 ms delay holds the sheet in its loading state long enough to inspect it and to
    // cancel before the answer arrives.
    Reply slow = Reply::envelope(enabledPreview(500));
    slow.delay = std::chrono::milliseconds(300);
    open(slow, 300, Money(1250));
    ASSERT_TRUE(sheet->isLoading());
    EXPECT_EQ(text("sheetTitle"), QStringLiteral("积分抵扣"));
    EXPECT_NE(child<BusyIndicator>("pointsSpinner"), nullptr);
    EXPECT_EQ(primary()->text(), QStringLiteral("确定"));
    EXPECT_FALSE(primary()->isEnabled());
    EXPECT_TRUE(secondary()->isVisible());
    EXPECT_EQ(secondary()->text(), QStringLiteral("取消"));

    // The sheet asks for this member and order with the points already chosen.
    ASSERT_TRUE(waitUntil([&] { return !service.requests("GET", kPreview).empty(); }));
    const auto request = service.requests("GET", kPreview)[0];
    // Money(1250) is sent as "12.5", so the amount travels as yuan with trailing zeros dropped.
    EXPECT_EQ(request.queryValue("amount"), "12.5");
    EXPECT_EQ(request.queryValue("pending_points"), "300");
    EXPECT_EQ(request.queryValue("user_weixin_id"), "42");

    QTest::mouseClick(secondary(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(chosen.has_value());
    // The late answer finds no sheet.
    QTest::qWait(400);
    EXPECT_EQ(host->overlayCount(), 0);
}

// Each case leaves points unusable for a different reason: the flag off, the flag missing, a
// service error whose msg is shown as it stands, data that is not an object, and a field of the
// wrong type.
TEST_F(PointsSheetTest, WithoutPointsOnlyAcknowledgementIsOffered) {
    const struct {
        Reply reply;
        const char* shown;
    } cases[] = {
        {Reply::envelope({{"points_enabled", false}, {"member_points", 800}}),
         "本店未启用积分抵扣，请联系店长开启后再使用。"},
        {Reply::envelope({{"member_points", 800}}), "本店未启用积分抵扣，请联系店长开启后再使用。"},
        {Reply::json({{"code", 50010}, {"msg", "积分服务维护中"}}), "积分服务维护中"},
        {Reply::envelope(json::array()), "积分试算返回异常"},
        {Reply::envelope({{"points_enabled", true}, {"member_points", "many"}}), "格式错误"},
    };
    for (const auto& c : cases) {
        // The flags are reset because every case opens a new sheet on the same fixture.
        done = false;
        chosen.reset();
        open(c.reply);
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
        const QString shown = text("pointsUnavailable");
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.shown))) << shown.toStdString();
        // With nothing to deduct, the primary button becomes a plain acknowledgement that is
        // enabled at once, and closing this way yields no value.
        EXPECT_EQ(primary()->text(), QStringLiteral("知道了"));
        EXPECT_TRUE(primary()->isEnabled());
        EXPECT_FALSE(secondary()->isVisible());
        EXPECT_EQ(field()->isVisible(), false);
        QTest::mouseClick(primary(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_FALSE(chosen.has_value());
        ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    }
}

TEST_F(PointsSheetTest, ShowsTheReckoningAndTheResult) {
    openLoaded(enabledPreview(500), 300, Money(1250));
    auto* trailing = child<QLabel>("sheetTrailing");
    // Widgets added to a shown sheet appear on the next turn of the event loop.
    EXPECT_TRUE(waitUntil([&] { return trailing->isVisible(); }));
    // The trailing figure shows the amount due before any points: Money(1250) appears as ¥12.50.
    EXPECT_EQ(trailing->text(), QStringLiteral("折后 ¥12.50"));
    EXPECT_EQ(text("pointsAvailable"), QStringLiteral("800"));
    EXPECT_EQ(text("pointsRatio"), QStringLiteral("100 积分抵 1 元"));
    EXPECT_EQ(text("pointsMost"), QStringLiteral("500 分（¥5.00）"));
    EXPECT_EQ(field()->placeholderText(), QStringLiteral("本单最多可用 500 分"));
    EXPECT_EQ(primary()->text(), QStringLiteral("确定抵扣"));
    EXPECT_TRUE(waitUntil([&] { return secondary()->isVisible(); }));
    EXPECT_FALSE(messageShown());

    // The points chosen before stand in the field.
    EXPECT_EQ(field()->text(), QStringLiteral("300"));
    // The 300 points passed in at 100 points per yuan deduct ¥3.00, which leaves 12.50 − 3.00 =
    // ¥9.50.
    EXPECT_EQ(text("pointsDeduction"), QStringLiteral("−¥3.00"));
    EXPECT_EQ(text("pointsReceivable"), QStringLiteral("¥9.50"));
    auto* none = child<QPushButton>("pointsNone");
    EXPECT_TRUE(waitUntil([&] { return none->isVisible(); }));
    QTest::qWait(50);
    testsupport::saveScreenshot(window.get(), QStringLiteral("points_sheet"));

    // The "none" button empties the field and hides itself; the figures fall back to no deduction
    // and the full amount due.
    QTest::mouseClick(none, Qt::LeftButton);
    EXPECT_TRUE(field()->text().isEmpty());
    EXPECT_FALSE(none->isVisible());
    EXPECT_EQ(text("pointsDeduction"), QStringLiteral("−¥0.00"));
    EXPECT_EQ(text("pointsReceivable"), QStringLiteral("¥12.50"));
}

TEST_F(PointsSheetTest, FiguresFollowTheRatioInUse) {
    const struct {
        json preview;
        const char* typed;
        const char* ratio;
        const char* deduction;
        const char* receivable;
    } cases[] = {
        {enabledPreview(900, 3), "10", "3 积分抵 1 元", "−¥3.33", "¥9.17"},
        {enabledPreview(900, 8), "1", "8 积分抵 1 元", "−¥0.13", "¥12.37"},
        {{{"points_enabled", true}, {"deduction_ratio", 0}, {"max_deduction_points", 900}},
         "250",
         "100 积分抵 1 元",
         "−¥2.50",
         "¥10.00"},
        {{{"points_enabled", true}, {"max_deduction_points", 9000}},
         "2000",
         "100 积分抵 1 元",
         "−¥20.00",
         "¥0.00"},
    };
    for (const auto& c : cases) {
        done = false;
        openLoaded(c.preview);
        type(QString::fromUtf8(c.typed));
        EXPECT_EQ(text("pointsRatio"), QString::fromUtf8(c.ratio));
        EXPECT_EQ(text("pointsDeduction"), QString::fromUtf8(c.deduction)) << c.typed;
        EXPECT_EQ(text("pointsReceivable"), QString::fromUtf8(c.receivable)) << c.typed;
        // Dismissing the sheet ends its task, so the next case starts with no overlay.
        host->dismissTop();
        ASSERT_TRUE(waitUntil([&] { return done && host->overlayCount() == 0; }));
    }
}

TEST_F(PointsSheetTest, TheFieldTakesDigitsOnly) {
    openLoaded(enabledPreview(500));
    type(QStringLiteral("1a2-3.4 5"));
    // Only the digits survive, and points() reports 12345 even though it exceeds the 500 limit:
    // the limit is checked only on confirmation.
    EXPECT_EQ(field()->text(), QStringLiteral("12345"));
    EXPECT_EQ(sheet->points(), 12345);
}

TEST_F(PointsSheetTest, AnEmptyFieldConfirmsNoPoints) {
    openLoaded(enabledPreview(500), 200);
    field()->clear();
    confirm();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(chosen.has_value());
    // An empty field confirms as 0, not as an empty result, even though 200 points were chosen
    // before.
    EXPECT_EQ(*chosen, 0);
}

TEST_F(PointsSheetTest, NothingAllowedRefusesAnyPoints) {
    openLoaded(enabledPreview(0));
    auto* all = child<QPushButton>("pointsAll");
    // With a limit of 0 the "all" button is disabled, and any typed amount is refused against that
    // limit.
    EXPECT_FALSE(all->isEnabled());
    type(QStringLiteral("1"));
    confirm();
    EXPECT_TRUE(messageShown());
    EXPECT_EQ(text("pointsMessage"), QStringLiteral("本单最多可用 0 积分抵扣"));
    EXPECT_EQ(sheet->message(), QStringLiteral("本单最多可用 0 积分抵扣"));
    EXPECT_FALSE(done);
    // Any change to the field clears the message.
    QTest::keyClick(field(), Qt::Key_Backspace);
    EXPECT_FALSE(messageShown());
    EXPECT_TRUE(sheet->message().isEmpty());
}

TEST_F(PointsSheetTest, PointsWorthMoreThanTheOrderAreRefused) {
    openLoaded(enabledPreview(5000), 0, Money(1250));
    type(QStringLiteral("1300"));
    confirm();
    // At 100 points per yuan, 1300 points would deduct ¥13.00, more than the ¥12.50 due. The
    // preview still shows the receivable as ¥0.00, but confirmation is refused.
    EXPECT_EQ(text("pointsMessage"), QStringLiteral("抵扣金额不能超过本单应付金额"));
    EXPECT_EQ(text("pointsReceivable"), QStringLiteral("¥0.00"));
    EXPECT_FALSE(done);

    // The limit's own check comes first.
    type(QStringLiteral("6000"));
    confirm();
    EXPECT_EQ(text("pointsMessage"), QStringLiteral("本单最多可用 5000 积分抵扣"));

    // Exactly the amount due is fine.
    type(QStringLiteral("1250"));
    EXPECT_FALSE(messageShown());
    confirm();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, 1250);
}

TEST_F(PointsSheetTest, UsingAllAllowedPointsGivesThem) {
    openLoaded(enabledPreview(500));
    // The "all" button fills in max_deduction_points, here 500, which is ¥5.00 at ratio 100.
    QTest::mouseClick(child<QPushButton>("pointsAll"), Qt::LeftButton);
    EXPECT_EQ(field()->text(), QStringLiteral("500"));
    EXPECT_TRUE(child<QPushButton>("pointsNone")->isVisible());
    EXPECT_EQ(text("pointsDeduction"), QStringLiteral("−¥5.00"));
    confirm();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, 500);
    EXPECT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
}

}  // namespace
