/*
 * Tests the holds sheet and the text lines of its rows against a fake service. A parameterized
 * test checks HoldRow's summary and people lines built from PosHold::fromJson. The fixture opens
 * the sheet with a HoldsProvider built on the same api; the picked hold lands in chosen and done
 * is set when the sheet finishes. The tests cover loading, an empty box, a failed load with retry,
 * refresh of the shared list, resuming a hold, voiding a hold behind a confirm dialog, and
 * dismissing.
 */
#include "features/holds/holds_sheet.h"
#include "core/theme/busy_indicator.h"
#include "state/holds_provider.h"
#include "support/async.h"
#include "support/screenshot.h"
#include "support/service_fixture.h"
#include "support/sheet_host.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using nlohmann::json;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// Lists are GETs on this route; one hold's detail is a GET and a void is a DELETE on the route
// plus "/<id>".
const std::string kHolds = "/api/merchant/mall/v1/pos/holds";

// Every optional field is filled, and the fee is a string, "36.50", so both lines show every part.
json holdA() {
    return {{"id", 31},
            {"trade_no", "H20240501001"},
            {"total_fee", "36.50"},
            {"item_count", 3},
            {"created_at", "2024-05-01 10:20"},
            {"staff_name", "小王"},
            {"member_name", "张三"},
            {"sub_shop_name", "东门店"}};
}

// Empty trade_no, a numeric fee of 8 shown as "¥8.00" and no people fields, so the row label
// becomes "#57" and there is no people line.
json holdB() {
    return {{"id", 57}, {"trade_no", ""}, {"total_fee", 8}, {"item_count", 1}};
}

json holdList(std::vector<json> holds) {
    return {{"list", holds}};
}

}  // namespace

// name becomes the generated test name; summary and people are the exact lines expected.
struct LineCase {
    const char* name;
    json hold;
    QString summary;
    QString people;
};

class HoldRowLinesTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(HoldRowLinesTest, GreyLines) {
    const LineCase& c = GetParam();
    const PosHold hold = PosHold::fromJson(c.hold);
    EXPECT_EQ(HoldRow::summaryLine(hold), c.summary);
    EXPECT_EQ(HoldRow::peopleLine(hold), c.people);
}

// Parts join with " · ". Empty or missing texts are left out, a missing fee reads "¥0.00", and a
// hold with only a shop gives just the shop name.
INSTANTIATE_TEST_SUITE_P(
    Holds, HoldRowLinesTest,
    ::testing::Values(LineCase{"Everything", holdA(),
                               QStringLiteral("3 件 · ¥36.50 · 2024-05-01 10:20"),
                               QStringLiteral("经手 小王 · 会员 张三 · 东门店")},
                      LineCase{"Nothing", holdB(), QStringLiteral("1 件 · ¥8.00"), QString()},
                      LineCase{"EmptyTextsLeftOut",
                               {{"id", 2},
                                {"item_count", 0},
                                {"created_at", ""},
                                {"staff_name", ""},
                                {"member_name", "李四"},
                                {"sub_shop_name", ""}},
                               QStringLiteral("0 件 · ¥0.00"),
                               QStringLiteral("会员 李四")},
                      LineCase{"ShopOnly",
                               {{"id", 3}, {"item_count", 2}, {"sub_shop_name", "西门店"}},
                               QStringLiteral("2 件 · ¥0.00"),
                               QStringLiteral("西门店")}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// The height checks count on a window 800 high.
class HoldsSheetTest : public testsupport::SheetHostTest, protected testsupport::ServiceFixture {
protected:
    // 70 % of the 800-high window is 560, the upper bound checked while loading.
    HoldsSheetTest() : SheetHostTest(QSize(1000, 800)) {}

    // Opening must add exactly one overlay; the void tests count on a confirm dialog making it
    // two.
    void open() {
        testsupport::keepAwaiting(showHoldsSheet(window.get(), api, holds), chosen, &done);
        ASSERT_EQ(host->overlayCount(), 1);
        sheet = topContent<HoldsSheet>();
        ASSERT_NE(sheet, nullptr);
    }

    // Registers the list reply before opening and waits until the shared provider holds a value,
    // so the rows are built when it returns.
    void openLoaded(std::vector<json> list) {
        service.on("GET", kHolds, Reply::envelope(holdList(std::move(list))));
        open();
        ASSERT_TRUE(waitUntil([&] { return holds.state().hasValue(); }));
    }

    template <typename T>
    T* child(const char* name) const {
        return sheet->findChild<T*>(QString::fromLatin1(name));
    }
    QString text(const char* name) const {
        auto* label = child<QLabel>(name);
        return label && label->isVisibleTo(sheet) ? label->text() : QStringLiteral("<none>");
    }
    template <typename T>
    T* inRow(HoldRow* row, const char* name) const {
        return row->findChild<T*>(QString::fromLatin1(name));
    }
    // Unlike text(), this only checks that the row has the label, not whether it is visible.
    QString rowText(HoldRow* row, const char* name) const {
        auto* label = inRow<QLabel>(row, name);
        return label ? label->text() : QStringLiteral("<none>");
    }
    size_t listRequests() const { return service.requests("GET", kHolds).size(); }

    // The sheet reads this provider's list, and the refresh test checks that the provider itself
    // ends up with the reloaded value.
    HoldsProvider holds{api};
    HoldsSheet* sheet = nullptr;
    bool done = false;
    std::optional<PosHold> chosen;
};

// A 300 ms delay keeps the sheet loading long enough to check the spinner and the hidden count.
TEST_F(HoldsSheetTest, LoadsThenListsTheHoldsInOrder) {
    Reply slow = Reply::envelope(holdList({holdA(), holdB()}));
    slow.delay = std::chrono::milliseconds(300);
    service.on("GET", kHolds, slow);
    open();
    EXPECT_EQ(text("holdsTitle"), QStringLiteral("挂单箱"));
    EXPECT_EQ(text("holdsNote"), QStringLiteral("取单后可继续加购或直接收款，收的是同一单号"));
    EXPECT_NE(child<BusyIndicator>("holdsSpinner"), nullptr);
    EXPECT_EQ(text("holdsCount"), QStringLiteral("<none>"));
    // At most 70 % of the window's height.
    EXPECT_LE(sheet->height(), 560);
    // Lower bound 500, so the sheet cannot pass by being far shorter than its 560 maximum.
    EXPECT_GE(sheet->height(), 500);

    ASSERT_TRUE(waitUntil([&] { return sheet->rows().size() == 2; }));
    EXPECT_EQ(text("holdsCount"), QStringLiteral("2 张"));
    testsupport::saveScreenshot(window.get(), QStringLiteral("holds_sheet"));
    const auto rows = sheet->rows();
    EXPECT_EQ(rowText(rows[0], "holdLabel"), QStringLiteral("H20240501001"));
    EXPECT_EQ(rowText(rows[0], "holdSummary"), QStringLiteral("3 件 · ¥36.50 · 2024-05-01 10:20"));
    EXPECT_EQ(rowText(rows[0], "holdPeople"), QStringLiteral("经手 小王 · 会员 张三 · 东门店"));
    // With no trade_no, the label falls back to "#" and the id.
    EXPECT_EQ(rowText(rows[1], "holdLabel"), QStringLiteral("#57"));
    EXPECT_EQ(rowText(rows[1], "holdSummary"), QStringLiteral("1 件 · ¥8.00"));
    EXPECT_EQ(inRow<QLabel>(rows[1], "holdPeople"), nullptr);
    for (HoldRow* row : rows) {
        EXPECT_EQ(inRow<QToolButton>(row, "holdVoid")->toolTip(), QStringLiteral("作废"));
        EXPECT_EQ(inRow<QPushButton>(row, "holdResume")->text(), QStringLiteral("取单"));
        EXPECT_TRUE(inRow<QPushButton>(row, "holdResume")->isEnabled());
    }
}

TEST_F(HoldsSheetTest, EmptyBox) {
    openLoaded({});
    EXPECT_EQ(text("holdsEmpty"), QStringLiteral("暂无挂单"));
    EXPECT_EQ(text("holdsCount"), QStringLiteral("0 张"));
    EXPECT_TRUE(sheet->rows().isEmpty());
}

// The two replies are used in turn, the failure first. The two recorded GETs after retry show that
// the retry asked again.
TEST_F(HoldsSheetTest, FailedLoadOffersRetry) {
    service.on("GET", kHolds,
               std::vector<Reply>{Reply::json({{"code", 1}, {"msg", "服务忙"}}),
                                  Reply::envelope(holdList({holdB()}))});
    open();
    ASSERT_TRUE(waitUntil([&] { return child<QLabel>("holdsError") != nullptr; }));
    EXPECT_EQ(text("holdsError"), QStringLiteral("挂单加载失败：服务忙"));
    EXPECT_TRUE(sheet->rows().isEmpty());

    QTest::mouseClick(child<QPushButton>("holdsRetry"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->rows().size() == 1; }));
    EXPECT_EQ(listRequests(), 2u);
    EXPECT_EQ(text("holdsError"), QStringLiteral("<none>"));
}

// The refresh button's second GET returns two holds, and both the rows and the provider's value
// grow to 2.
TEST_F(HoldsSheetTest, RefreshReloadsTheSharedList) {
    service.on("GET", kHolds,
               std::vector<Reply>{Reply::envelope(holdList({holdA()})),
                                  Reply::envelope(holdList({holdA(), holdB()}))});
    open();
    ASSERT_TRUE(waitUntil([&] { return sheet->rows().size() == 1; }));
    auto* refresh = child<QToolButton>("holdsRefresh");
    EXPECT_EQ(refresh->toolTip(), QStringLiteral("刷新"));
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->rows().size() == 2; }));
    EXPECT_EQ(holds.state().value()->size(), 2);
    EXPECT_EQ(text("holdsCount"), QStringLiteral("2 张"));
}

// The detail adds items, with fee and quantity as strings. Its 300 ms delay keeps row 57 busy long
// enough for the checks below.
TEST_F(HoldsSheetTest, ResumeGivesTheDetailedHold) {
    json detail = holdB();
    detail["items"] = json::array({{{"mall_product_id", 9},
                                    {"mall_product_name", "可乐"},
                                    {"fee", "3.50"},
                                    {"quantity", "2"}}});
    Reply slow = Reply::envelope(detail);
    slow.delay = std::chrono::milliseconds(300);
    service.on("GET", kHolds + "/57", slow);
    openLoaded({holdA(), holdB()});

    HoldRow* target = sheet->rows()[1];
    QTest::mouseClick(inRow<QPushButton>(target, "holdResume"), Qt::LeftButton);
    // Busy: this row's buttons are off and the spinner replaces "取单"; the other row works.
    EXPECT_EQ(sheet->busyId(), 57);
    EXPECT_FALSE(inRow<QPushButton>(target, "holdResume")->isEnabled());
    EXPECT_FALSE(inRow<QToolButton>(target, "holdVoid")->isEnabled());
    EXPECT_TRUE(inRow<QPushButton>(target, "holdResume")->text().isEmpty());
    EXPECT_TRUE(target->findChild<BusyIndicator*>()->isVisibleTo(target));
    HoldRow* other = sheet->rows()[0];
    EXPECT_TRUE(inRow<QPushButton>(other, "holdResume")->isEnabled());
    EXPECT_FALSE(other->findChild<BusyIndicator*>()->isVisibleTo(other));

    // Once the detail arrives, the sheet gives the detailed hold, items included, and closes its
    // overlay.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->id, 57);
    ASSERT_EQ(chosen->items.size(), 1);
    EXPECT_EQ(chosen->items[0].mallProductName, QStringLiteral("可乐"));
    EXPECT_EQ(host->overlayCount(), 0);
}

TEST_F(HoldsSheetTest, FailedResumeKeepsTheSheetAndSaysWhy) {
    service.on("GET", kHolds + "/57", Reply::json({{"code", 404}, {"msg", "挂单不存在"}}, 404));
    openLoaded({holdB()});
    // An old toast is shown first, so the check below proves the failure replaced it.
    host->showToast(QStringLiteral("旧消息"));
    QTest::mouseClick(inRow<QPushButton>(sheet->rows()[0], "holdResume"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sheet->busyId().has_value(); }));
    EXPECT_EQ(host->toastText(), QStringLiteral("取单失败：挂单不存在"));
    // A failed resume neither finishes the sheet nor leaves it; the row's button comes back with
    // its label.
    EXPECT_FALSE(done);
    EXPECT_EQ(host->topContent(), sheet);
    HoldRow* row = sheet->rows()[0];
    EXPECT_TRUE(inRow<QPushButton>(row, "holdResume")->isEnabled());
    EXPECT_EQ(inRow<QPushButton>(row, "holdResume")->text(), QStringLiteral("取单"));
}

// The second list reply, without hold 57, is the reload that follows the delete.
TEST_F(HoldsSheetTest, VoidAsksFirstThenDeletesAndReloads) {
    service.on("GET", kHolds,
               std::vector<Reply>{Reply::envelope(holdList({holdA(), holdB()})),
                                  Reply::envelope(holdList({holdA()}))});
    service.on("DELETE", kHolds + "/57", Reply::envelope(nullptr));
    open();
    ASSERT_TRUE(waitUntil([&] { return sheet->rows().size() == 2; }));

    // Declining sends nothing.
    QTest::mouseClick(inRow<QToolButton>(sheet->rows()[1], "holdVoid"), Qt::LeftButton);
    // The confirm dialog opens as a second overlay above the sheet.
    ASSERT_EQ(host->overlayCount(), 2);
    QWidget* dialog = host->topContent();
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
              QStringLiteral("作废挂单"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("dialogText"))->text(),
              QStringLiteral("作废 #57？作废后无法取回，需要重新收银。"));
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"))->text(),
              QStringLiteral("作废"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancelButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 1; }));
    // A short wait gives a wrongly sent DELETE time to be recorded before the check.
    QTest::qWait(50);
    EXPECT_TRUE(service.requests("DELETE", kHolds + "/57").empty());
    EXPECT_FALSE(sheet->busyId().has_value());

    // Agreeing deletes it and the list comes back without it.
    QTest::mouseClick(inRow<QToolButton>(sheet->rows()[1], "holdVoid"), Qt::LeftButton);
    ASSERT_EQ(host->overlayCount(), 2);
    QTest::mouseClick(host->topContent()->findChild<QPushButton*>(QStringLiteral("confirmButton")),
                      Qt::LeftButton);
    // The row is busy from the confirm click until the delete and the reload end.
    EXPECT_EQ(sheet->busyId(), 57);
    ASSERT_TRUE(waitUntil([&] { return sheet->rows().size() == 1; }));
    EXPECT_EQ(service.requests("DELETE", kHolds + "/57").size(), 1u);
    EXPECT_EQ(listRequests(), 2u);
    EXPECT_EQ(rowText(sheet->rows()[0], "holdLabel"), QStringLiteral("H20240501001"));
    EXPECT_FALSE(sheet->busyId().has_value());
    EXPECT_FALSE(done);
}

// After a failed delete there is no reload, so only the opening GET is recorded and the row's void
// button is enabled again.
TEST_F(HoldsSheetTest, FailedVoidSaysWhyAndKeepsTheList) {
    service.on("DELETE", kHolds + "/31", Reply::json({{"code", 1}, {"msg", "已被收款"}}));
    openLoaded({holdA()});
    QTest::mouseClick(inRow<QToolButton>(sheet->rows()[0], "holdVoid"), Qt::LeftButton);
    ASSERT_EQ(host->overlayCount(), 2);
    QTest::mouseClick(host->topContent()->findChild<QPushButton*>(QStringLiteral("confirmButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !service.requests("DELETE", kHolds + "/31").empty(); }));
    ASSERT_TRUE(waitUntil([&] { return !sheet->busyId().has_value(); }));
    EXPECT_EQ(host->toastText(), QStringLiteral("作废失败：已被收款"));
    EXPECT_EQ(listRequests(), 1u);
    ASSERT_EQ(sheet->rows().size(), 1);
    EXPECT_TRUE(inRow<QToolButton>(sheet->rows()[0], "holdVoid")->isEnabled());
}

// Dismissing gives no hold and never asks for a hold's detail.
TEST_F(HoldsSheetTest, DismissingGivesNothing) {
    openLoaded({holdA()});
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(chosen.has_value());
    EXPECT_TRUE(service.requests("GET", kHolds + "/31").empty());
}
