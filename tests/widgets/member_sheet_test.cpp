/*
 * Drives the member picker sheet against a scripted service. SetUp opens the sheet through
 * showMemberSheet, and each test then types into the search field, starts a search with the button
 * or Enter, and checks the rows, notes and error line built from the canned replies. SetUp keeps
 * the returned task awaited, so `chosen` and `done` record how the sheet ended; the selection and
 * dismissal tests read them. Children are found by object name, so the tests rely on the sheet
 * giving its widgets names such as memberSearchField and memberRow. A later service.on for the
 * same route governs the next search, which the tests that search several times rely on.
 */
#include "features/members/member_sheet.h"
#include "core/theme/busy_indicator.h"
#include "support/async.h"
#include "support/screenshot.h"
#include "support/service_fixture.h"
#include "support/sheet_host.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using nlohmann::json;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// Route the sheet's searches go to; the tests register replies and read recorded requests under
// it.
const std::string kMembers = "/api/merchant/mall/v1/user_weixins";

// A member with every field the row shows; the balance arrives as a string and must come back as
// ¥88.50.
json fullMember() {
    return {{"id", 11},
            {"real_name", "王芳"},
            {"nickname", "芳芳"},
            {"phone", "13800000011"},
            {"mall_member_level_name", "金卡"},
            {"mall_member_end_at", "2027-06-30"},
            {"is_mall_member", true},
            {"available_balance", "88.5"}};
}

// A non-member with a balance: the row shows the non-member text instead of the balance, and the
// picked Member carries a default Money.
json outsider() {
    return {{"id", 12},
            {"nickname", "路人甲"},
            {"phone", "13900000012"},
            {"is_mall_member", false},
            {"available_balance", "50"}};
}

// Only id, nickname and the member flag, with no phone or level, so the row has no detail label
// and the balance falls back to ¥0.00.
json bareMember() {
    return {{"id", 13}, {"nickname", "阿三"}, {"is_mall_member", true}};
}

// SheetHostTest hosts the sheet in a window, and ServiceFixture's scripted service answers its
// requests.
class MemberSheetTest : public testsupport::SheetHostTest, protected testsupport::ServiceFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SheetHostTest::SetUp());
        // Starts the sheet and keeps its task awaited in the background; when it ends, chosen gets
        // the picked member or stays empty, and done turns true.
        testsupport::keepAwaiting(showMemberSheet(window.get(), api), chosen, &done);
        // The sheet must be the only overlay, so that topContent on the next line finds it.
        ASSERT_EQ(host->overlayCount(), 1);
        sheet = topContent<MemberSheet>();
        ASSERT_NE(sheet, nullptr);
    }

    // Looks up a named child of the sheet, giving nullptr when no child has that name.
    template <typename T>
    T* child(const char* name) const {
        return sheet->findChild<T*>(QString::fromLatin1(name));
    }
    QLineEdit* field() const { return child<QLineEdit>("memberSearchField"); }
    QPushButton* searchButton() const { return child<QPushButton>("memberSearchButton"); }
    QLabel* errorLine() const { return child<QLabel>("memberSearchError"); }
    QLabel* emptyNote() const { return child<QLabel>("memberEmpty"); }
    // Every result row shares one object name, so findChildren lists all shown rows in order.
    QList<QPushButton*> rows() const {
        return sheet->findChildren<QPushButton*>(QStringLiteral("memberRow"));
    }

    // Types the query and presses the button; waits until the answer is shown.
    void search(const QString& query) {
        field()->setText(query);
        QTest::mouseClick(searchButton(), Qt::LeftButton);
        // Loading ends once the reply has been applied, whether it succeeded or failed, so the
        // checks after search() see its effect.
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    }

    static QString textOf(QWidget* row, const char* name) {
        auto* label = row->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<none>");
    }

    MemberSheet* sheet = nullptr;
    bool done = false;
    // Set only when the sheet finishes with a pick; it stays empty when the sheet is dismissed.
    std::optional<Member> chosen;
};

TEST_F(MemberSheetTest, OpensEmptyWithTheFieldFocused) {
    EXPECT_EQ(child<QLabel>("sheetTitle")->text(), QStringLiteral("选择会员"));
    EXPECT_EQ(field()->placeholderText(), QStringLiteral("手机号 / 昵称 / 姓名"));
    EXPECT_FALSE(field()->actions().isEmpty());  // the search symbol
    // Focus arrives after the sheet is shown, so it is polled rather than checked at once.
    EXPECT_TRUE(waitUntil([&] { return field()->hasFocus(); }));
    EXPECT_TRUE(emptyNote()->isVisible());
    EXPECT_EQ(emptyNote()->text(), QStringLiteral("没有搜索结果"));
    EXPECT_FALSE(errorLine()->isVisible());
    EXPECT_TRUE(rows().isEmpty());
}

// A query of blanks trims to nothing, so neither the button nor Enter sends a request or starts
// loading.
TEST_F(MemberSheetTest, OnlySpacesSendNothing) {
    service.on("GET", kMembers, Reply::envelope(json::array({fullMember()})));
    field()->setText(QStringLiteral("   "));
    QTest::mouseClick(searchButton(), Qt::LeftButton);
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isLoading());
    // Gives a wrongly sent request time to reach the service before the request list is checked.
    QTest::qWait(50);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(emptyNote()->isVisible());
    EXPECT_FALSE(errorLine()->isVisible());
    EXPECT_TRUE(searchButton()->isEnabled());
}

TEST_F(MemberSheetTest, EnterSearchesAndTheButtonSpinsMeanwhile) {
    // The 300 ms delay holds the request open long enough to inspect the button while loading.
    Reply slow = Reply::envelope(json::array({fullMember()}));
    slow.delay = std::chrono::milliseconds(300);
    service.on("GET", kMembers, slow);
    field()->setText(QStringLiteral(" 王芳 "));
    QTest::keyClick(field(), Qt::Key_Return);
    // Enter starts the search at once, so loading is already set right after the key press.
    ASSERT_TRUE(sheet->isLoading());
    EXPECT_FALSE(searchButton()->isEnabled());
    EXPECT_TRUE(searchButton()->text().isEmpty());
    EXPECT_TRUE(searchButton()->findChild<BusyIndicator*>()->isVisible());

    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    EXPECT_TRUE(searchButton()->isEnabled());
    EXPECT_EQ(searchButton()->text(), QStringLiteral("搜索"));
    EXPECT_FALSE(searchButton()->findChild<BusyIndicator*>()->isVisible());
    EXPECT_EQ(rows().size(), 1);
    const auto requests = service.requests("GET", kMembers);
    ASSERT_EQ(requests.size(), 1u);
    // The blanks around the query are dropped before search_key is filled.
    EXPECT_EQ(requests[0].queryValue("search_key"), "王芳");
}

TEST_F(MemberSheetTest, RowsShowNameDetailAndBalance) {
    // The string entry among the records is skipped, so four entries give three rows.
    service.on("GET", kMembers,
               Reply::envelope(json::array({fullMember(), "junk", outsider(), bareMember()})));
    search(QStringLiteral("1"));
    const auto shown = rows();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_FALSE(emptyNote()->isVisible());
    EXPECT_TRUE(child<QScrollArea>("memberList")->isVisible());

    // Detail joins phone, level and end date with " · "; the balance has two decimals; the
    // non-member shows its text in place of a balance.
    const struct {
        const char* name;
        const char* detail;
        const char* balance;
    } expected[] = {
        {"王芳", "13800000011 · 金卡 · 到 2027-06-30", "¥88.50"},
        {"路人甲", "13900000012", "非商城会员"},
        {"阿三", "<none>", "¥0.00"},
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(textOf(shown[i], "memberName"), QString::fromUtf8(expected[i].name));
        EXPECT_EQ(textOf(shown[i], "memberDetail"), QString::fromUtf8(expected[i].detail));
        EXPECT_EQ(textOf(shown[i], "memberBalance"), QString::fromUtf8(expected[i].balance));
        // Screen readers get the same texts.
        EXPECT_TRUE(shown[i]->accessibleName().startsWith(QString::fromUtf8(expected[i].name)));
    }
    // Only members with money show the caption under it.
    const auto captions = [](QWidget* row) {
        int count = 0;
        for (auto* label : row->findChildren<QLabel*>()) {
            count += label->text() == QStringLiteral("可用余额") ? 1 : 0;
        }
        return count;
    };
    // The non-member row, whose balance slot holds other text, has no caption.
    EXPECT_EQ(captions(shown[0]), 1);
    EXPECT_EQ(captions(shown[1]), 0);
    // No avatar address: the person symbol stands in.
    EXPECT_FALSE(shown[0]->findChild<QLabel*>(QStringLiteral("memberAvatar"))->pixmap().isNull());
    // Lets pending paints finish so the saved screenshot shows the laid-out rows.
    QTest::qWait(50);
    testsupport::saveScreenshot(window.get(), QStringLiteral("member_sheet"));
}

TEST_F(MemberSheetTest, TheListScrollsBeyondItsHeight) {
    json many = json::array();
    // Twenty rows overflow the list, which stops growing at kListMaxHeight and scrolls instead.
    for (int id = 1; id <= 20; ++id) {
        many.push_back({{"id", id}, {"nickname", "会员" + std::to_string(id)}});
    }
    service.on("GET", kMembers, Reply::envelope(many));
    search(QStringLiteral("会员"));
    ASSERT_EQ(rows().size(), 20);
    auto* list = child<QScrollArea>("memberList");
    EXPECT_EQ(list->height(), MemberSheet::kListMaxHeight);
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);

    service.on("GET", kMembers, Reply::envelope(json::array({bareMember()})));
    search(QStringLiteral("阿三"));
    ASSERT_EQ(rows().size(), 1);
    // With one row the list is shorter than its cap, so its height follows the content up to that
    // limit.
    EXPECT_LT(list->height(), MemberSheet::kListMaxHeight);
}

TEST_F(MemberSheetTest, AFailedSearchKeepsThePreviousResults) {
    service.on("GET", kMembers, Reply::envelope(json::array({fullMember(), outsider()})));
    search(QStringLiteral("138"));
    ASSERT_EQ(rows().size(), 2);

    // A reply with a non-success code: its msg becomes the error text, and the earlier results
    // stay in place.
    service.on("GET", kMembers, Reply::json({{"code", 50001}, {"msg", "会员服务繁忙"}}));
    search(QStringLiteral("139"));
    EXPECT_TRUE(errorLine()->isVisible());
    EXPECT_EQ(errorLine()->text(), QStringLiteral("会员服务繁忙"));
    EXPECT_EQ(sheet->results().size(), 2u);
    ASSERT_EQ(rows().size(), 2);
    EXPECT_EQ(textOf(rows()[0], "memberName"), QStringLiteral("王芳"));
    // Error above the list.
    EXPECT_LT(errorLine()->y(), child<QScrollArea>("memberList")->y());

    // The next search starts without the old error.
    service.on("GET", kMembers, Reply::envelope(json::array()));
    // An empty successful result clears both the error and the rows and brings the empty note
    // back.
    search(QStringLiteral("000"));
    EXPECT_FALSE(errorLine()->isVisible());
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(emptyNote()->isVisible());
}

TEST_F(MemberSheetTest, TappingARowGivesThatMember) {
    service.on("GET", kMembers, Reply::envelope(json::array({fullMember(), outsider()})));
    search(QStringLiteral("1"));
    ASSERT_EQ(rows().size(), 2);
    // Clicks the second row, the non-member, so the check proves the pick carries that row's data.
    QTest::mouseClick(rows()[1], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->id, 12);
    EXPECT_FALSE(chosen->isMallMember);
    // The non-member's balance of 50 is not carried over; the picked Member holds a default Money.
    EXPECT_EQ(chosen->availableBalance, Money());
    // Picking closes the sheet, leaving the host with no overlay.
    EXPECT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
}

TEST_F(MemberSheetTest, ClosingGivesNoneAndALateAnswerIsDropped) {
    Reply slow = Reply::envelope(json::array({fullMember()}));
    slow.delay = std::chrono::milliseconds(200);
    service.on("GET", kMembers, slow);
    field()->setText(QStringLiteral("王"));
    QTest::mouseClick(searchButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet->isLoading());
    // Dismissed while the 200 ms reply is still pending.
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(chosen.has_value());
    // Let the answer arrive after the sheet is gone.
    ASSERT_TRUE(waitUntil([&] { return service.requests().size() == 1; }));
    // Waits past the reply's delay, so the late answer has arrived after the sheet is gone; the
    // host must still have no overlay.
    QTest::qWait(400);
    EXPECT_EQ(host->overlayCount(), 0);
}

}  // namespace
