/*
 * Exercises the member-card sale sheet and the recharge sheet against a fake service: form checks
 * that stop a request before it goes out, what each sale or recharge sends, how a payment wait is
 * polled, cancelled or left, how faults at the create call read, the phone lookup on the recharge
 * form, and that both sheets look alike. Each fixture opens its sheet in a SheetHostTest window
 * with the api of ServiceFixture; keepAwaiting stores the sheet's result in `result` and sets
 * `done` once it closes. Routes are registered before open(), since the sheet asks for its levels
 * or plans at once, and registering a route again gives it a new answer between steps.
 * CollectionPollerOptions set the interval between status questions and the time limit of a wait.
 */
#include "features/members/member_card_sheet.h"
#include "features/common/sheet_frame.h"
#include "features/common/sheet_parts.h"
#include "features/members/recharge_sheet.h"
#include "support/service_fixture.h"
#include "support/screenshot.h"
#include "support/sheet_host.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using nlohmann::json;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// Routes of the two sheets; status and cancel questions go to these paths with "/status" and
// "/cancel" appended.
const std::string kLevels = "/api/merchant/mall/v1/pos/member_card_levels";
const std::string kCards = "/api/merchant/mall/v1/pos/member_cards";
const std::string kPlans = "/api/merchant/mall/v1/pos/recharge_plans";
const std::string kRecharges = "/api/merchant/mall/v1/pos/recharges";

// Short enough for a test to reach the time limit, long enough for a few ticks before it.
const CollectionPollerOptions kFast{std::chrono::milliseconds(20), std::chrono::milliseconds(400)};
// Polls every 20 ms with a one-hour limit, so a test that steps through served answers never
// reaches the time limit.
const CollectionPollerOptions kNoLimit{std::chrono::milliseconds(20), std::chrono::hours(1)};

// A member built from JSON with the balance given in fen and sent in yuan, so 110 fen becomes 1.1;
// balanceKnown false models a member whose balance was never read.
Member memberWith(qint64 fen, bool balanceKnown = true) {
    Member member = Member::fromJson({{"id", 7},
                                      {"nickname", "阿伟"},
                                      {"real_name", "王伟"},
                                      {"phone", "13800000007"},
                                      {"available_balance", static_cast<double>(fen) / 100}});
    member.balanceKnown = balanceKnown;
    return member;
}

// The levels answer wraps its list under "list".
json levels(std::vector<json> list) {
    return {{"list", list}};
}

// A level with its id, its price in yuan and its validity in months; 0 months is shown as valid
// without limit, as the sale test checks.
json level(qint64 id, double price, qint64 months) {
    return {{"id", id}, {"name", "金卡" + std::to_string(id)}, {"price", price},
            {"expiry_months", months}};
}

// A card-sale answer in the given status. pay_record_id defaults to 31, the id every status and
// cancel question must carry; std::nullopt leaves it out to model an answer with no payment to ask
// about.
json card(const char* status, std::optional<qint64> payRecordId = 31) {
    json answer = {{"status", status},
                   {"amount", 1.1},
                   {"pay_method", "cash"},
                   {"user_name", "王伟"},
                   {"phone", "13800000007"},
                   {"level_name", "金卡1"},
                   {"member_end_at", "2027-12-16"}};
    if (payRecordId) {
        answer["pay_record_id"] = *payRecordId;
    }
    return answer;
}

class MemberCardSheetTest : public testsupport::SheetHostTest,
                            protected testsupport::ServiceFixture {
protected:
    MemberCardSheetTest() : SheetHostTest(QSize(1000, 800)) {}

    // Opens the sheet, takes the host's top content as the card sheet and waits until the levels
    // note exists and the levels request has gone out, so each test starts from a sheet that has
    // asked for its levels.
    void open(std::optional<Member> member, CollectionPollerOptions options = kFast) {
        testsupport::keepAwaiting(showMemberCardSheet(window.get(), api, std::move(member), options),
                                  result, &done);
        sheet = topContent<MemberCardSheet>();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitUntil([&] { return sheet->levelsNote() && !service.requests("GET", kLevels).empty(); }));
    }

    // Registers the create answer, picks the alipay pill, submits and waits for the waiting phase.
    // Callers open the sheet with a member, so no phone is needed, and must pass an answer that
    // starts a wait, or this step times out.
    void submitWaiting(Reply create) {
        service.on("POST", kCards, create);
        QTest::mouseClick(sheet->methodPill(CardPayMethod::alipay), Qt::LeftButton);
        QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return sheet->phase() == MemberCardSheet::Phase::waiting; }));
    }

    // Ends the sheet while nothing of it is under way any more.
    void TearDown() override {
        // `done` skips a sheet the test already closed, and the overlay count skips an empty host,
        // so nothing is dismissed twice.
        if (!done && host && host->overlayCount() > 0) {
            host->dismissTop();
        }
        SheetHostTest::TearDown();
    }

    bool result = false;
    bool done = false;
    MemberCardSheet* sheet = nullptr;
};

// With an empty level list nothing can be sold: the note explains it, the button stays disabled,
// its amount reads "--", and without a member the title is the new-card one.
TEST_F(MemberCardSheetTest, noLevelsMeansNothingToSell) {
    service.on("GET", kLevels, Reply::envelope(levels({})));
    open(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return sheet->levelsNote()->isVisible(); }));
    EXPECT_EQ(sheet->levelsNote()->text(),
              QStringLiteral("本店没有在售的会员卡等级，请先在商家后台配置"));
    EXPECT_FALSE(sheet->mainButton()->isEnabled());
    EXPECT_EQ(sheet->mainButton()->text(), QStringLiteral("确认收款 ¥--"));
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("办会员卡"));
}

// Two levels: level 1 at 1.1 yuan with 0 months, level 2 at 99 yuan for 12 months.
TEST_F(MemberCardSheetTest, whatASaleSendsAndWhatStopsItBeforeSending) {
    service.on("GET", kLevels, Reply::envelope(levels({level(1, 1.1, 0), level(2, 99, 12)})));
    service.on("POST", kCards, Reply::envelope(card("success")));
    open(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return sheet->levelTiles().size() == 2; }));
    EXPECT_TRUE(labelTexts(sheet->levelTiles().at(0)).contains(QStringLiteral("有效期 长期有效")));
    EXPECT_TRUE(labelTexts(sheet->levelTiles().at(1)).contains(QStringLiteral("有效期 12 个月")));
    // The button shows the first level's price, 1.1 formatted as ¥1.10, so the first tile is
    // chosen from the start.
    EXPECT_EQ(sheet->mainButton()->text(), QStringLiteral("确认收款 ¥1.10"));

    // A new customer needs a phone; a payment code method needs a code. Nothing goes out.
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->message(), QStringLiteral("请填写会员手机号"));
    // Phone and, below, name are typed with spaces around them; the request carries them trimmed.
    sheet->phoneField()->setText(QStringLiteral(" 13900000001 "));
    QTest::mouseClick(sheet->methodPill(CardPayMethod::wechatScan), Qt::LeftButton);
    EXPECT_TRUE(sheet->codeField()->isVisible());
    // A code of spaces counts as none: Enter is refused with a message and no POST goes out.
    sheet->codeField()->setText(QStringLiteral("   "));
    QTest::keyClick(sheet->codeField(), Qt::Key_Return);
    EXPECT_EQ(sheet->message(), QStringLiteral("请扫顾客的微信付款码"));
    EXPECT_TRUE(service.requests("POST", kCards).empty());

    sheet->nameField()->setText(QStringLiteral(" 小李 "));
    sheet->codeField()->setText(QStringLiteral("134567890123456789"));
    QTest::mouseClick(sheet->levelTiles().at(1), Qt::LeftButton);
    // The scanner's Enter in the code field submits, now with tile 1 (level 2) chosen.
    QTest::keyClick(sheet->codeField(), Qt::Key_Return);  // the scanner's Enter submits
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == MemberCardSheet::Phase::done; }));
    const auto sent = service.requests("POST", kCards);
    ASSERT_EQ(sent.size(), 1u);
    // Level 2, the scan pill sent as wxpay_codepay, the trimmed phone and name, and the scanned
    // code as auth_code.
    EXPECT_EQ(sent.at(0).json, (json{{"mall_member_level_id", 2},
                                     {"pay_method", "wxpay_codepay"},
                                     {"phone", "13900000001"},
                                     {"name", "小李"},
                                     {"auth_code", "134567890123456789"}}));
    // Each sale carries an idempotency key header.
    EXPECT_FALSE(sent.at(0).header("idempotency-key").empty());
    // The done view shows the service's answer, not the form: cash and 1.1 yuan come from card()
    // even though the form chose a scan at level 2.
    EXPECT_EQ(sheet->doneTexts(),
              (QStringList{"会员", "王伟", "手机号", "13800000007", "卡等级", "金卡1", "有效期至",
                           "2027-12-16", "收款方式", "现金", "实收", "¥1.10"}));
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(result);
}

// A member passed in makes a renewal: the title changes, and the request names the member by id
// with no phone or name that could overwrite theirs.
TEST_F(MemberCardSheetTest, aRenewalNamesTheMemberAndNeverRenamesThem) {
    service.on("GET", kLevels, Reply::envelope(levels({level(1, 1.1, 12)})));
    json answer = card("success");
    // An empty end date and an unrecognised pay method in the answer: the done view shows a fixed
    // text in place of the date and the method string as it came.
    answer["member_end_at"] = "";
    answer["pay_method"] = "unionpay";
    service.on("POST", kCards, Reply::envelope(answer));
    open(memberWith(110));
    ASSERT_TRUE(waitUntil([&] { return sheet->levelTiles().size() == 1; }));
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("会员续费"));

    // ¥1.10 of balance pays a ¥1.10 card: compared in fen, not in floating point.
    QTest::mouseClick(sheet->methodPill(CardPayMethod::moneybag), Qt::LeftButton);
    EXPECT_EQ(sheet->balanceHint()->text(), QStringLiteral("可用余额 ¥1.10"));
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == MemberCardSheet::Phase::done; }));
    EXPECT_EQ(service.requests("POST", kCards).at(0).json,
              (json{{"mall_member_level_id", 1}, {"pay_method", "moneybag"}, {"user_weixin_id", 7}}));
    const QStringList texts = sheet->doneTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("已生效")));
    EXPECT_TRUE(texts.contains(QStringLiteral("unionpay")));
}

// Three hints: no member chosen, a member whose balance is unknown, and 109 fen against a 110-fen
// price, one fen short.
TEST_F(MemberCardSheetTest, theBalanceHintSaysWhatIsKnown) {
    service.on("GET", kLevels, Reply::envelope(levels({level(1, 1.1, 12)})));
    const struct {
        std::optional<Member> member;
        const char* hint;
    } cases[] = {
        {std::nullopt, "余额收款需要先在购物车上选择会员"},
        {memberWith(500, false), "会员余额还没读到，请重新选择会员后再用余额收款"},
        {memberWith(109), "可用余额 ¥1.09（不足，请改用其他方式）"},
    };
    // Each case opens a fresh sheet and cancels it, which ends the wait with false.
    for (const auto& c : cases) {
        open(c.member);
        ASSERT_TRUE(waitUntil([&] { return sheet->levelTiles().size() == 1; }));
        QTest::mouseClick(sheet->methodPill(CardPayMethod::moneybag), Qt::LeftButton);
        EXPECT_EQ(sheet->balanceHint()->text(), QString::fromUtf8(c.hint));
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_FALSE(result);
        // Reset so the next case waits for its own sheet to close.
        done = false;
    }
}

// Only "success" is money: a failed payment goes back to the form and stops asking; the
// waiting view shows what the service gave (a QR address), whatever the pill said.
TEST_F(MemberCardSheetTest, aFailedPaymentReturnsToTheFormAndStopsAsking) {
    service.on("GET", kLevels, Reply::envelope(levels({level(1, 1.1, 12)})));
    json waiting = card("pending");
    waiting["code_url"] = "weixin://wxpay/bizpayurl?pr=abc";
    // Status answers are served in turn, first still paying and then failed; kNoLimit keeps the
    // time limit out of the test.
    service.on("GET", kCards + "/status",
               std::vector<Reply>{Reply::envelope(card("user_paying")), Reply::envelope(card("failed"))});
    open(memberWith(0), kNoLimit);
    ASSERT_TRUE(waitUntil([&] { return sheet->levelTiles().size() == 1; }));
    submitWaiting(Reply::envelope(waiting));
    // The waiting view shows the code URL from the create answer, though the pill chosen was
    // alipay.
    EXPECT_EQ(sheet->waitingBlock()->text(), QStringLiteral("weixin://wxpay/bizpayurl?pr=abc"));
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == MemberCardSheet::Phase::form; }));
    EXPECT_EQ(sheet->message(), QStringLiteral("顾客未完成付款，这笔已关闭，请重试"));
    // Counted once the form is back; 100 ms later the count is unchanged, so polling stopped with
    // the failure.
    const auto asked = service.requests("GET", kCards + "/status").size();
    // The status question names the payment by the id the create answer gave.
    EXPECT_EQ(service.requests("GET", kCards + "/status").at(0).queryValue("pay_record_id"), "31");
    QTest::qWait(100);
    EXPECT_EQ(service.requests("GET", kCards + "/status").size(), asked);
    // A failed payment needs no cancel.
    EXPECT_TRUE(service.requests("POST", kCards + "/cancel").empty());
}

// At the time limit one cancel is sent and its answer decides how the wait ends.
TEST_F(MemberCardSheetTest, atTheTimeLimitTheCancelAnswerDecides) {
    service.on("GET", kLevels, Reply::envelope(levels({level(1, 1.1, 12)})));
    // Status always answers still paying, so only the 400 ms limit of kFast ends the wait.
    service.on("GET", kCards + "/status", Reply::envelope(card("user_paying")));
    const struct {
        Reply cancel;
        MemberCardSheet::Phase phase;
        const char* message;
    } cases[] = {
        {Reply::envelope(card("success")), MemberCardSheet::Phase::done, ""},
        {Reply::envelope(card("failed")), MemberCardSheet::Phase::form,
         "顾客长时间未付款，这笔已超时。可换一种收款方式重办。"},
        {Reply::json({{"code", 500}, {"msg", "系统繁忙"}}, 500), MemberCardSheet::Phase::form,
         "未能确认撤销，请到收款记录核对"},
    };
    // Recorded requests are cleared and a fresh sheet opened per case, so the one cancel counted
    // belongs to that case.
    for (const auto& c : cases) {
        service.clearRequests();
        // The cancel answer decides the outcome: success ends in done with no message, failed goes
        // back to the form as timed out, and a 500 goes back saying the cancel could not be
        // confirmed.
        service.on("POST", kCards + "/cancel", c.cancel);
        open(memberWith(0));
        ASSERT_TRUE(waitUntil([&] { return sheet->levelTiles().size() == 1; }));
        submitWaiting(Reply::envelope(card("user_paying")));
        ASSERT_TRUE(waitUntil([&] { return sheet->phase() != MemberCardSheet::Phase::waiting; }));
        EXPECT_EQ(sheet->phase(), c.phase);
        EXPECT_EQ(sheet->message(), QString::fromUtf8(c.message));
        // The pause shows no second cancel follows the first.
        QTest::qWait(100);
        ASSERT_EQ(service.requests("POST", kCards + "/cancel").size(), 1u);
        EXPECT_EQ(service.requests("POST", kCards + "/cancel").at(0).json,
                  (json{{"pay_record_id", 31}}));
        // Closes the sheet by hand and waits until the host is empty before the next case opens
        // another.
        host->dismissTop();
        ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
        done = false;
    }
}

// An answer about another payment, or about a payment no longer waited on, counts for nothing;
// a waiting answer without a payment to ask about starts no wait.
TEST_F(MemberCardSheetTest, onlyAnswersForThePaymentWaitedOnCount) {
    service.on("GET", kLevels, Reply::envelope(levels({level(1, 1.1, 12)})));
    json other = card("success", 99);
    json idless = card("user_paying", std::nullopt);
    // Served in turn: an answer for payment 99 saying success, an answer with no id, then still
    // paying; none of them may end the wait.
    service.on("GET", kCards + "/status",
               std::vector<Reply>{Reply::envelope(other), Reply::envelope(idless),
                                  Reply::envelope(card("user_paying"))});
    open(memberWith(0), kNoLimit);
    ASSERT_TRUE(waitUntil([&] { return sheet->levelTiles().size() == 1; }));
    submitWaiting(Reply::envelope(card("user_paying")));
    // At least four questions show polling went on past all three planned answers.
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kCards + "/status").size() >= 4; }));
    EXPECT_EQ(sheet->phase(), MemberCardSheet::Phase::waiting);
    // The id-less answer kept the id known: every question names the payment.
    for (const auto& asked : service.requests("GET", kCards + "/status")) {
        EXPECT_EQ(asked.queryValue("pay_record_id"), "31");
    }
    // Closing the wait by hand sends no cancel, ends with false, and the toast says the payment
    // stays on record.
    QTest::mouseClick(sheet->closeWaitingButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(result);
    EXPECT_TRUE(service.requests("POST", kCards + "/cancel").empty());
    EXPECT_EQ(host->toastText(),
              QStringLiteral("这笔收款还没到账，已保留在收款记录里。顾客稍后付款仍会计入。"));
}

// A create answer that says paying but carries no pay_record_id leaves nothing to poll: the sheet
// reports an unknown result and stays on the form without polling.
TEST_F(MemberCardSheetTest, aWaitWithNothingToAskAboutOrALostAnswerIsUnknownNotFailed) {
    service.on("GET", kLevels, Reply::envelope(levels({level(1, 1.1, 12)})));
    service.on("POST", kCards, Reply::envelope(card("user_paying", std::nullopt)));
    open(memberWith(0));
    ASSERT_TRUE(waitUntil([&] { return sheet->levelTiles().size() == 1; }));
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sheet->message().isEmpty(); }));
    EXPECT_EQ(sheet->message(), QStringLiteral("收款结果未知，请到收款记录核对"));
    EXPECT_EQ(sheet->phase(), MemberCardSheet::Phase::form);
    EXPECT_FALSE(sheet->isPolling());

    // The answer lost: the same sale confirmed again goes under the same key; another sale
    // under a new one.
    service.on("POST", kCards, Reply::dropped());
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isSubmitting() && !sheet->message().isEmpty(); }));
    EXPECT_EQ(sheet->message(), QStringLiteral("收款结果未知，请到收款记录核对"));
    // The key of the request whose answer was lost; the confirmation that follows must reuse it so
    // the service can tell a repeat from a new sale.
    const auto firstKey = service.requests("POST", kCards).back().header("idempotency-key");
    service.on("POST", kCards, Reply::envelope(card("success")));
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == MemberCardSheet::Phase::done; }));
    EXPECT_EQ(service.requests("POST", kCards).back().header("idempotency-key"), firstKey);
}

// A 300 ms delay on the create answer keeps the sheet submitting long enough to try changing it.
TEST_F(MemberCardSheetTest, thePillsHoldStillWhileTheSaleIsSent) {
    service.on("GET", kLevels, Reply::envelope(levels({level(1, 1.1, 12)})));
    Reply slow = Reply::envelope(card("success"));
    slow.delay = std::chrono::milliseconds(300);
    service.on("POST", kCards, slow);
    open(memberWith(0));
    ASSERT_TRUE(waitUntil([&] { return sheet->levelTiles().size() == 1; }));
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet->isSubmitting());
    EXPECT_FALSE(sheet->methodPill(CardPayMethod::alipay)->isEnabled());
    // Calling the choice method directly while submitting leaves cash chosen, not just the
    // disabled pill.
    sheet->_chooseMethod(CardPayMethod::alipay);
    EXPECT_EQ(sheet->method(), CardPayMethod::cash);
    sheet->_submit();  // pressed again meanwhile
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == MemberCardSheet::Phase::done; }));
    // The second _submit during the first sent nothing: one POST in all.
    EXPECT_EQ(service.requests("POST", kCards).size(), 1u);
}

// --- recharge --------------------------------------------------------------------------------

json plans(json freeAmount = nullptr) {
    // Two plans, the first id written as 3.0; the recharge test expects mall_recharge_plan_id 3,
    // so the id is read as an integer. free_amount, when given, carries the shop's own min and
    // max.
    json answer = {{"list",
                    {{{"id", 3.0}, {"amount", 100}, {"bonus", 10}, {"title", "充100送10"}},
                     {{"id", 4}, {"amount", 500}, {"bonus", 0}}}}};
    if (!freeAmount.is_null()) {
        answer["free_amount"] = freeAmount;
    }
    return answer;
}

// A recharge answer with pay_record_id 41 and out_trade_no RC5, the values status and cancel
// questions must carry; amounts are in yuan, 100 plus 10 bonus making 110, with 210 after.
json recharge(const char* status, std::optional<qint64> payRecordId = 41) {
    json answer = {{"status", status},
                   {"recharge_order_id", 5},
                   {"amount", 100},
                   {"bonus", 10},
                   {"total_amount", 110},
                   {"user_name", "王伟"},
                   {"balance_after", 210},
                   {"out_trade_no", "RC5"}};
    if (payRecordId) {
        answer["pay_record_id"] = *payRecordId;
    }
    return answer;
}

class RechargeSheetTest : public testsupport::SheetHostTest,
                          protected testsupport::ServiceFixture {
protected:
    RechargeSheetTest() : SheetHostTest(QSize(1000, 800)) {}

    // Ready once the plans are in: either the note shows or tiles exist.
    void open(std::optional<Member> member, CollectionPollerOptions options = kFast) {
        testsupport::keepAwaiting(showRechargeSheet(window.get(), api, std::move(member), options),
                                  result, &done);
        sheet = topContent<RechargeSheet>();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !sheet->plansNote()->isHidden() || !sheet->planTiles().isEmpty(); }));
    }

    // The form frame's primary button submits the recharge.
    void confirm() { QTest::mouseClick(sheet->formFrame()->primaryButton(), Qt::LeftButton); }

    // Finishes the top content with false directly, rather than dismissing it as the card fixture
    // does.
    void TearDown() override {
        if (!done && host && host->overlayCount() > 0) {
            OverlayHost::finish(host->topContent(), false);
        }
        SheetHostTest::TearDown();
    }

    bool result = false;
    bool done = false;
    RechargeSheet* sheet = nullptr;
};

TEST_F(RechargeSheetTest, typedAmountsAreCheckedInFenAgainstTheLimits) {
    service.on("GET", kPlans, Reply::envelope(plans()));
    service.on("POST", kRecharges, Reply::envelope(recharge("success")));
    open(memberWith(100));
    // With no free_amount in the plans answer the default limits, 0.01 to 100000.00, apply.
    EXPECT_EQ(sheet->amountField()->placeholderText(), QStringLiteral("自由输入 ¥0.01 ~ ¥100000.00"));
    // Each amount against its message: 0.001 is a fraction of a fen, 1.2.3 is not a number, and
    // 100000.5 is 50 fen over the limit while 100000 is accepted.
    const struct {
        const char* typed;
        const char* message;  // empty: accepted
    } cases[] = {
        {"", "请选择档位或输入充值金额"},   {"0", "充值金额要大于 0"},
        {"0.001", "请输入正确的金额"},      {"1.2.3", "请输入正确的金额"},
        {"100000.5", "单笔最高充值 100000.00 元"}, {"100000", ""},
    };
    for (const auto& c : cases) {
        sheet->amountField()->setText(QString::fromUtf8(c.typed));
        // _validate gives a message or nothing; value_or makes an accepted amount compare as the
        // empty string.
        EXPECT_EQ(sheet->_validate().value_or(QString()), QString::fromUtf8(c.message)) << c.typed;
    }
    confirm();
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::done; }));
    // A known member: the id, no phone, and no name that could overwrite theirs.
    EXPECT_EQ(service.requests("POST", kRecharges).at(0).json,
              (json{{"pay_method", "cash"}, {"amount", 100000}, {"user_weixin_id", 7}}));
    // The summary comes from the answer, 100 plus 10 making 110 with 210 after, not from the
    // 100000 typed.
    EXPECT_EQ(sheet->summaryTexts(),
              (QStringList{"充值本金", "¥100.00", "赠送", "+ ¥10.00", "本次到账合计", "¥110.00",
                           "充值后余额", "¥210.00"}));
}

TEST_F(RechargeSheetTest, theShopsOwnLimitsAndAPlanThatTakesThePlaceOfTheAmount) {
    // free_amount min 10 and max 2000.5 replace the default limits: 9.99 is one fen under, 2000.51
    // one fen over.
    service.on("GET", kPlans, Reply::envelope(plans({{"min", 10}, {"max", 2000.5}})));
    service.on("POST", kRecharges, Reply::envelope(recharge("success")));
    open(std::nullopt);
    ASSERT_EQ(sheet->planTiles().size(), 2);
    sheet->amountField()->setText(QStringLiteral("9.99"));
    sheet->phoneField()->setText(QStringLiteral("13900000002"));
    EXPECT_EQ(sheet->_validate().value_or(QString()), QStringLiteral("最低充值 10.00 元"));
    sheet->amountField()->setText(QStringLiteral("2000.51"));
    EXPECT_EQ(sheet->_validate().value_or(QString()), QStringLiteral("单笔最高充值 2000.50 元"));

    // Choosing a plan clears and disables the amount field; choosing it again unchooses it and
    // enables the field.
    QTest::mouseClick(sheet->planTiles().at(0), Qt::LeftButton);
    EXPECT_TRUE(sheet->amountField()->text().isEmpty());
    EXPECT_FALSE(sheet->amountField()->isEnabled());
    QTest::mouseClick(sheet->planTiles().at(0), Qt::LeftButton);  // again: unchosen
    EXPECT_FALSE(sheet->chosenPlan().has_value());
    EXPECT_TRUE(sheet->amountField()->isEnabled());
    QTest::mouseClick(sheet->planTiles().at(0), Qt::LeftButton);
    // Without a member a phone is required, a plan chosen or not, and nothing is sent.
    sheet->phoneField()->setText(QString());
    confirm();
    EXPECT_EQ(sheet->message(), QStringLiteral("请填写会员手机号"));
    EXPECT_TRUE(service.requests("POST", kRecharges).empty());
    sheet->phoneField()->setText(QStringLiteral("13900000002"));
    confirm();
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::done; }));
    // The plan's id goes in place of an amount, with the phone since no member is known.
    EXPECT_EQ(service.requests("POST", kRecharges).at(0).json,
              (json{{"pay_method", "cash"}, {"mall_recharge_plan_id", 3}, {"phone", "13900000002"}}));
}

// The wait: "我已收到款" asks once more; the sheet cannot be walked away from; giving up asks
// the service to cancel and says only what its answer says.
TEST_F(RechargeSheetTest, waitingAsksOnDemandCannotBeDismissedAndGivingUpIsConfirmed) {
    service.on("GET", kPlans, Reply::envelope(plans()));
    json waiting = recharge("user_paying");
    service.on("POST", kRecharges, Reply::envelope(waiting));
    service.on("GET", kRecharges + "/status", Reply::envelope(waiting));
    service.on("POST", kRecharges + "/cancel", Reply::envelope(recharge("failed")));
    // An hour between polls and two as the limit: the status route is asked only when the cashier
    // presses the primary button.
    open(memberWith(100), CollectionPollerOptions{std::chrono::hours(1), std::chrono::hours(2)});
    QTest::mouseClick(sheet->planTiles().at(1), Qt::LeftButton);
    QTest::mouseClick(sheet->methodPill(RechargePayMethod::alipay), Qt::LeftButton);
    confirm();
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::waiting; }));
    EXPECT_EQ(sheet->waitingNote()->text(), QStringLiteral("顾客输入密码后自动入账"));
    EXPECT_TRUE(service.requests("GET", kRecharges + "/status").empty());
    // The primary button asks once, with both the payment id and the trade number.
    QTest::mouseClick(sheet->waitingFrame()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kRecharges + "/status").size() == 1; }));
    const auto asked = service.requests("GET", kRecharges + "/status").at(0);
    EXPECT_EQ(asked.queryValue("pay_record_id"), "41");
    EXPECT_EQ(asked.queryValue("out_trade_no"), "RC5");
    EXPECT_EQ(sheet->phase(), RechargeSheet::Phase::waiting);

    // A tap on the backdrop above the sheet.
    QWidget* backdrop = host->childAt(QPoint(5, 5));
    ASSERT_NE(backdrop, nullptr);
    QTest::mouseClick(backdrop, Qt::LeftButton, {}, QPoint(5, 5));
    // While waiting, the backdrop tap leaves the sheet on top.
    EXPECT_EQ(host->topContent(), sheet);

    // The secondary button gives up; the cancel answers failed, so the form returns saying the
    // collection was cancelled, and the cancel carries both identifiers.
    QTest::mouseClick(sheet->waitingFrame()->secondaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::form; }));
    EXPECT_EQ(sheet->message(), QStringLiteral("这笔收款已撤销。"));
    EXPECT_EQ(service.requests("POST", kRecharges + "/cancel").at(0).json,
              (json{{"pay_record_id", 41}, {"out_trade_no", "RC5"}}));
    // Back on the form the same tap closes it, with no result.
    QTest::mouseClick(host->childAt(QPoint(5, 5)), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(result);
}

TEST_F(RechargeSheetTest, aQrPaymentShowsTheServicesPictureAndEndsWhenPaid) {
    // A one-pixel PNG is enough to be a picture.
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(Qt::black);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixel.save(&buffer, "PNG");
    json waiting = recharge("pending");
    // The QR picture arrives as a base64 data URL of the one-pixel PNG.
    waiting["qr_image"] = "data:image/png;base64," + png.toBase64().toStdString();
    service.on("GET", kPlans, Reply::envelope(plans()));
    service.on("POST", kRecharges, Reply::envelope(waiting));
    // Status answers pending and then success, which ends the wait without the cashier pressing
    // anything.
    service.on("GET", kRecharges + "/status",
               std::vector<Reply>{Reply::envelope(waiting), Reply::envelope(recharge("success"))});
    open(memberWith(100), kNoLimit);
    QTest::mouseClick(sheet->planTiles().at(0), Qt::LeftButton);
    confirm();  // the pill says cash; the answer's picture decides what is shown
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::waiting; }));
    EXPECT_TRUE(sheet->qrPicture()->isVisible());
    EXPECT_EQ(sheet->waitingNote()->text(), QStringLiteral("顾客扫上方收款码付款，到账后自动入账"));
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::done; }));
    EXPECT_TRUE(sheet->doneTexts().contains(QStringLiteral("王伟 余额已充值")));
    QTest::mouseClick(sheet->doneFrame()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(result);
}

}  // namespace

namespace {

// Faults at the call that asks for the money: only the service's own refusal is a failure;
// every answer that may follow money taken (a 5xx with or without an envelope, a body that is
// not JSON, data of the wrong type, no answer at all) reads as unknown. Neither sheet ever
// shows money received.
struct CreateFault {
    const char* name;
    Reply reply;
    const char* message;
};

// The shared unknown text covers five of the six faults; only the refusal, a JSON reply given no
// error status, shows the service's own message.
std::vector<CreateFault> createFaults() {
    const char* unknown = "收款结果未知，请到收款记录核对";
    Reply html;
    html.status = 500;
    html.body = "<html>oops</html>";
    html.contentType = "text/html";
    Reply notJson;
    // A body cut off after "data":, so it does not parse as JSON.
    notJson.body = "{\"code\":0,\"data\":";
    return {
        {"refused", Reply::json({{"code", 42201}, {"msg", "会员余额不足"}}), "会员余额不足"},
        {"500 with an envelope", Reply::json({{"code", 500}, {"msg", "系统繁忙"}}, 500), unknown},
        {"500 without one", html, unknown},
        {"not JSON", notJson, unknown},
        {"data of the wrong type", Reply::envelope(json::array()), unknown},
        {"no answer", Reply::dropped(), unknown},
    };
}

// One sheet, each fault in turn: the sheet stays on the form after each, so the same button
// submits the next fault, and it must be enabled again each time.
TEST_F(MemberCardSheetTest, faultsAtTheSaleNeverReadAsMoneyReceived) {
    service.on("GET", kLevels, Reply::envelope(levels({level(1, 1.1, 12)})));
    open(memberWith(0));
    ASSERT_TRUE(waitUntil([&] { return sheet->levelTiles().size() == 1; }));
    for (const CreateFault& fault : createFaults()) {
        SCOPED_TRACE(fault.name);
        service.on("POST", kCards, fault.reply);
        QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !sheet->isSubmitting() && !sheet->message().isEmpty(); }));
        EXPECT_EQ(sheet->message(), QString::fromUtf8(fault.message));
        EXPECT_EQ(sheet->phase(), MemberCardSheet::Phase::form);
        EXPECT_FALSE(sheet->isPolling());
        EXPECT_TRUE(sheet->mainButton()->isEnabled());
    }
}

TEST_F(RechargeSheetTest, faultsAtTheRechargeNeverReadAsMoneyReceived) {
    service.on("GET", kPlans, Reply::envelope(plans()));
    open(memberWith(100));
    // The plan chosen once stays chosen for every fault.
    QTest::mouseClick(sheet->planTiles().at(0), Qt::LeftButton);
    for (const CreateFault& fault : createFaults()) {
        SCOPED_TRACE(fault.name);
        service.on("POST", kRecharges, fault.reply);
        confirm();
        ASSERT_TRUE(waitUntil([&] { return !sheet->isSubmitting() && !sheet->message().isEmpty(); }));
        EXPECT_EQ(sheet->message(), QString::fromUtf8(fault.message));
        EXPECT_EQ(sheet->phase(), RechargeSheet::Phase::form);
        EXPECT_FALSE(sheet->isPolling());
    }
}

}  // namespace

namespace {

// A lookup result whose balance comes as a string; "30" is shown as ¥30.00.
json lookedUp(const char* name, const char* phone, const char* balance) {
    return {{"id", 9},
            {"nickname", name},
            {"phone", phone},
            {"is_mall_member", true},
            {"available_balance", balance}};
}

const std::string kMembers = "/api/merchant/mall/v1/user_weixins";

// A new customer's number, once whole, is looked up before any money is taken: whose it
// is, or that it is nobody's yet; a failed lookup says so and the sale still goes through.
TEST_F(RechargeSheetTest, aWholePhoneNumberSaysWhoseItIsBeforeTheMoney) {
    Reply failing = Reply::json({{"code", 500}, {"msg", "系统繁忙"}}, 500);
    const struct {
        const char* name;
        Reply answer;
        const char* shown;
    } cases[] = {
        {"a member", Reply::envelope(json::array({lookedUp("李娜", "13900000002", "30")})),
         "李娜 · 余额 ¥30.00"},
        // The search also finds numbers that only contain the typed one.
        {"nobody with that number",
         Reply::envelope(json::array({lookedUp("张三", "139000000021", "5")})), "新顾客"},
        {"nobody at all", Reply::envelope(json::array()), "新顾客"},
        {"a failed lookup", failing, "没能查到这个号码是否已是会员，仍可充值"},
    };
    service.on("GET", kPlans, Reply::envelope(plans()));
    service.on("POST", kRecharges, Reply::envelope(recharge("success")));
    open(std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.on("GET", kMembers, c.answer);
        service.clearRequests();
        // Cleared and retyped per case so the lookup runs again: ten digits first, then the
        // eleventh.
        sheet->phoneField()->clear();
        QTest::keyClicks(sheet->phoneField(), QStringLiteral("1390000000"));
        // Ten digits are no number yet: nothing is asked, nothing is said.
        EXPECT_FALSE(sheet->phoneOwner()->isVisible());
        QTest::keyClicks(sheet->phoneField(), QStringLiteral("2"));
        ASSERT_TRUE(waitUntil([&] {
            return sheet->phoneOwner()->isVisible() &&
                   sheet->phoneOwner()->text() == QString::fromUtf8(c.shown);
        })) << sheet->phoneOwner()->text().toStdString();
        const auto asked = service.requests("GET", kMembers);
        // Exactly one lookup per whole number, the full number as its search key, and no recharge
        // sent yet.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked.at(0).queryValue("search_key"), "13900000002");
        EXPECT_TRUE(service.requests("POST", kRecharges).empty());
    }
    // After the failed lookup the recharge still goes to the number.
    QTest::mouseClick(sheet->planTiles().at(0), Qt::LeftButton);
    confirm();
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::done; }));
    EXPECT_EQ(service.requests("POST", kRecharges).at(0).json.at("phone"), "13900000002");
}

// The cashier corrects a number while the first lookup is still out: its late answer never
// names the wrong customer.
TEST_F(RechargeSheetTest, theLatestNumberWinsOverALateAnswer) {
    // The guard releases the held handler even when an assertion returns early, so the handler's
    // loop ends and the service can stop.
    std::atomic<bool> release{false};
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } releaseOnExit{release};
    service.on("GET", kPlans, Reply::envelope(plans()));
    // The first number's handler loops until released; the second number is answered at once.
    service.on("GET", kMembers, [&release](const testsupport::RecordedRequest& request) {
        if (request.queryValue("search_key") == "13900000001") {
            // Held until the second number's answer is on screen.
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return Reply::envelope(json::array({lookedUp("错的人", "13900000001", "1")}));
        }
        return Reply::envelope(json::array({lookedUp("李娜", "13900000002", "30")}));
    });
    open(std::nullopt);
    QTest::keyClicks(sheet->phoneField(), QStringLiteral("13900000001"));
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kMembers).size() == 1; }));
    // Backspace leaves ten digits, which no longer make a number, so the owner note is hidden.
    QTest::keyClick(sheet->phoneField(), Qt::Key_Backspace);
    // Ten digits again: the pending answer's note is gone.
    EXPECT_FALSE(sheet->phoneOwner()->isVisible());
    QTest::keyClicks(sheet->phoneField(), QStringLiteral("2"));
    ASSERT_TRUE(waitUntil([&] { return sheet->phoneOwner()->text() == QStringLiteral("李娜 · 余额 ¥30.00"); }));
    // The first lookup is still out while the second's owner is on screen.
    EXPECT_EQ(sheet->pendingLookups(), 1);
    release = true;
    ASSERT_TRUE(waitUntil([&] { return sheet->pendingLookups() == 0; }));
    // After the late answer arrives the shown owner is unchanged.
    EXPECT_EQ(sheet->phoneOwner()->text(), QStringLiteral("李娜 · 余额 ¥30.00"));
}

}  // namespace

namespace {

class SiblingSheetsTest : public testsupport::SheetHostTest, protected testsupport::ServiceFixture {
protected:
    SiblingSheetsTest() : SheetHostTest(QSize(1000, 800)) {}

    // What a checked choice shows: its border's colour at the top edge and its fill just
    // inside the left edge, where no text is drawn.
    static std::pair<QColor, QColor> checkedLook(QPushButton* chip) {
        const QImage image = chip->grab().toImage();
        return {image.pixelColor(image.width() / 2, 0), image.pixelColor(5, image.height() / 2)};
    }
};

// A recharge and a card sale, one after the other: the same choices in the theme's colour,
// the same success view with the one check mark, and the card's symbol from the icon set.
TEST_F(SiblingSheetsTest, rechargeAndMemberCardLookAlike) {
    service.on("GET", kPlans, Reply::envelope(plans()));
    service.on("POST", kRecharges, Reply::envelope(recharge("success")));
    service.on("GET", kLevels, Reply::envelope(levels({level(1, 1.1, 12)})));
    service.on("POST", kCards, Reply::envelope(card("success")));
    // The colours a checked chip must show: the border in brand, the fill in brandTint.
    const QColor brand = AppTheme::color(AppTheme::brand);
    const QColor tint = AppTheme::color(AppTheme::brandTint);

    bool result = false;
    bool done = false;
    // The recharge sheet is opened with its default poller options.
    testsupport::keepAwaiting(showRechargeSheet(window.get(), api, memberWith(100)), result, &done);
    auto* recharge = topContent<RechargeSheet>();
    ASSERT_NE(recharge, nullptr);
    ASSERT_TRUE(waitUntil([&] { return recharge->planTiles().size() == 2; }));
    QPushButton* rechargeCash = recharge->methodPill(RechargePayMethod::cash);
    ASSERT_TRUE(waitUntil([&] { return rechargeCash->isVisible() && rechargeCash->isChecked(); }));
    const auto rechargeLook = checkedLook(rechargeCash);
    const int chipHeight = rechargeCash->height();
    EXPECT_EQ(rechargeLook.first, brand);
    EXPECT_EQ(rechargeLook.second, tint);
    QTest::mouseClick(recharge->planTiles().at(0), Qt::LeftButton);
    // A chosen plan tile shows the same border and fill as the checked cash chip.
    EXPECT_EQ(checkedLook(recharge->planTiles().at(0)), rechargeLook);
    testsupport::saveScreenshot(window.get(), QStringLiteral("recharge_form"));
    QTest::mouseClick(recharge->formFrame()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return recharge->phase() == RechargeSheet::Phase::done &&
               recharge->successView()->isVisible();
    }));
    // The success mark is kept as an image to compare with the card sheet's.
    const QImage rechargeMark = recharge->successView()->mark()->pixmap().toImage();
    EXPECT_FALSE(rechargeMark.isNull());
    EXPECT_EQ(recharge->successView()->headline()->text(), QStringLiteral("王伟 余额已充值"));
    testsupport::saveScreenshot(window.get(), QStringLiteral("recharge_done"));
    QTest::mouseClick(recharge->doneFrame()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done; }));

    done = false;
    // The second sheet reuses `result`; `done` was reset so this wait sees this sheet's close.
    testsupport::keepAwaiting(showMemberCardSheet(window.get(), api, std::nullopt), result, &done);
    auto* card = topContent<MemberCardSheet>();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitUntil([&] { return card->levelTiles().size() == 1; }));
    QPushButton* cardCash = card->methodPill(CardPayMethod::cash);
    ASSERT_TRUE(waitUntil([&] { return cardCash->isVisible() && cardCash->isChecked(); }));
    EXPECT_EQ(checkedLook(cardCash), rechargeLook);
    EXPECT_EQ(checkedLook(card->levelTiles().at(0)), rechargeLook);
    testsupport::saveScreenshot(window.get(), QStringLiteral("member_card_form"));
    // The same chip, the same size, in both sheets.
    EXPECT_EQ(cardCash->height(), chipHeight);
    // The card's symbol is a picture of the set, not an emoji a machine may lack.
    EXPECT_TRUE(card->titleIcon()->text().isEmpty());
    EXPECT_FALSE(card->titleIcon()->pixmap().isNull());

    card->phoneField()->setText(QStringLiteral("13900000001"));
    QTest::mouseClick(card->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return card->phase() == MemberCardSheet::Phase::done && card->successView()->isVisible();
    }));
    // Both success views draw the same mark, pixel for pixel.
    EXPECT_EQ(card->successView()->mark()->pixmap().toImage(), rechargeMark);
    EXPECT_EQ(card->successView()->headline()->text(), QStringLiteral("王伟 会员卡已开通"));
    testsupport::saveScreenshot(window.get(), QStringLiteral("member_card_done"));
    // One check mark per success view: the title keeps the card's symbol.
    EXPECT_TRUE(card->titleIcon()->text().isEmpty());
    EXPECT_NE(card->titleIcon()->pixmap().toImage(), rechargeMark);
    QTest::mouseClick(card->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done; }));
}

}  // namespace
