/*
 * Drives two sheets through a fake service: RefundSheet lists refund requests behind filter chips
 * and lets the operator approve, reject or retry them, and RefundIssueSheet lists refundable
 * payments and issues refunds through an amount dialog. Each fixture shows its sheet in a 1000x800
 * host, keeps the sheet's coroutine alive until it closes (setting done), and waits for the first
 * load before the test acts. Tests click widgets with QTest, poll request counts, toast text or
 * loading flags with waitUntil, and then check query values, exact bodies and idempotency-key
 * headers. A call whose answer was lost is repeated under the same key, and a different action
 * gets a fresh key.
 */
#include "features/refunds/refund_issue_sheet.h"
#include "features/refunds/refund_sheet.h"
#include "support/async.h"
#include "support/quiet_api.h"
#include "support/service_fixture.h"
#include "support/sheet_host.h"

#include <QGraphicsOpacityEffect>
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

// Per-request routes are built by appending "/<id>/approve" or "/<id>/retry_refund" to kRefunds.
// Retries of issued refunds append "/<id>/retry_refund" to kIssue.
const std::string kRefunds = "/api/merchant/mall/v1/mall_refunds";
const std::string kRefundable = "/api/merchant/mall/v1/pos/refundable_pay_records";
const std::string kIssue = "/api/merchant/mall/v1/pos/refunds";

// Every record carries an error_message, so a card must show the payout failure only when the
// status is ABNORMAL. The label texts follow the status and approval passed in. The quantity is a
// string to check that the card reads it as a number.
json request(qint64 id, const char* approval, const char* status = "PENDING") {
    return {{"id", id},
            {"refund_no", "RF" + std::to_string(id)},
            {"refund_type_zh", "仅退款"},
            {"amount", 12.5},
            {"reason", "不想要了"},
            {"status", status},
            {"status_zh", std::string(status) == "ABNORMAL" ? "打款异常" : "已退款"},
            {"approval_status", approval},
            {"approval_status_zh", std::string(approval) == "pending" ? "待审批" : "已通过"},
            {"error_message", "余额不足"},
            {"mall_order_item", {{"mall_product_name", "乐事薯片"}, {"quantity", "2"}}},
            {"user_weixin", {{"real_name", ""}, {"nickname", "阿芳"}, {"phone", "13800000001"}}},
            {"created_at", "2025-03-07 10:00"}};
}

// Builds a code/data/total_count body instead of Reply::envelope, with total_count equal to the
// number of items.
Reply list(std::vector<json> items) {
    return Reply::json({{"code", 0}, {"data", items}, {"total_count", items.size()}});
}

class RefundSheetTest : public testsupport::SheetHostTest, protected testsupport::ServiceFixture {
protected:
    RefundSheetTest() : SheetHostTest(QSize(1000, 800)) {}

    // ASSERT inside a void helper only returns from the helper, so a failed open leaves sheet null
    // for the rest of the test body.
    void open() {
        testsupport::keepAwaiting(showRefundSheet(window.get(), api), &done);
        sheet = topContent<RefundSheet>();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    }

    // Returns nullptr when no card has that id. The rights test waits on this to know that both
    // cards have been built.
    RefundCard* card(qint64 id) const {
        for (RefundCard* card : sheet->cards()) {
            if (card->refundId() == id) {
                return card;
            }
        }
        return nullptr;
    }

    // The button argument is an object name. The wait makes sure the confirmation has replaced the
    // sheet on top before the button is searched for.
    void answer(const char* button) {
        ASSERT_TRUE(waitUntil([&] { return host->topContent() != sheet; }));
        QTest::mouseClick(host->topContent()->findChild<QPushButton*>(QString::fromLatin1(button)),
                          Qt::LeftButton);
    }

    // The toast appears only after the asynchronous call ends, so tests poll this instead of
    // reading it once.
    QString toast() const { return host->toastText(); }

    bool done = false;
    RefundSheet* sheet = nullptr;
};

// The default chip is the pending one: the first query has approval_status=pending and no status,
// and it asks for page 1 of 20.
TEST_F(RefundSheetTest, chipsAskForTheirRequestsAndCardsOfferWhatCanBeDone) {
    service.on("GET", kRefunds,
               list({request(1, "pending"), request(2, "pending", "ABNORMAL"),
                     request(3, "success", "SUCCESS")}));
    open();
    // Reads the latest recorded GET on every call, so after each chip click it shows that chip's
    // query.
    auto query = [&] { return service.requests("GET", kRefunds).back(); };
    EXPECT_EQ(query().queryValue("approval_status"), "pending");
    EXPECT_EQ(query().query.count("status"), 0u);
    EXPECT_EQ(query().queryValue("page"), "1");
    EXPECT_EQ(query().queryValue("per"), "20");

    // Waiting: reject or approve. Waiting but its payout failed: only the retry. Neither: state.
    ASSERT_EQ(sheet->cards().size(), 3);
    // Card 1 is pending approval with a normal status: approve and reject are offered, retry is
    // not, and the payout error stays hidden.
    EXPECT_NE(card(1)->approveButton(), nullptr);
    EXPECT_NE(card(1)->rejectButton(), nullptr);
    EXPECT_EQ(card(1)->retryButton(), nullptr);
    EXPECT_TRUE(card(1)->texts().contains(QStringLiteral("乐事薯片 ×2")));
    EXPECT_TRUE(card(1)->texts().contains(QStringLiteral("阿芳 13800000001")));
    EXPECT_FALSE(card(1)->texts().contains(QStringLiteral("打款失败：余额不足")));
    // Card 2 is pending approval but ABNORMAL, so only retry is offered, the payout error is shown
    // and the card carries the abnormal property.
    EXPECT_EQ(card(2)->approveButton(), nullptr);
    EXPECT_NE(card(2)->retryButton(), nullptr);
    EXPECT_TRUE(card(2)->texts().contains(QStringLiteral("打款失败：余额不足")));
    EXPECT_TRUE(card(2)->property("abnormal").toBool());
    EXPECT_EQ(card(3)->approveButton(), nullptr);
    EXPECT_EQ(card(3)->retryButton(), nullptr);
    EXPECT_TRUE(card(3)->texts().contains(QStringLiteral("已退款")));

    // A count of 2 means the load from open plus the one from the chip. The abnormal chip sends
    // status and drops approval_status.
    QTest::mouseClick(sheet->chip(RefundSheet::Filter::abnormal), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kRefunds).size() == 2; }));
    EXPECT_EQ(query().queryValue("status"), "ABNORMAL");
    EXPECT_EQ(query().query.count("approval_status"), 0u);
    // The reply is swapped before the all chip is clicked, so the third load comes back empty and
    // the empty-state label is shown.
    service.on("GET", kRefunds, list({}));
    QTest::mouseClick(sheet->chip(RefundSheet::Filter::all), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kRefunds).size() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    EXPECT_EQ(query().query.size(), 2u);  // page and per only
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("refundEmpty"))->text(),
              QStringLiteral("没有符合条件的售后"));
}

// A missing user block, a quantity that is not a number (shown as 0) and a fractional quantity
// (shown as 1.5) all still give a card. A non-empty real_name is shown instead of the nickname.
TEST_F(RefundSheetTest, recordsOfOddShapesStillShow) {
    json noUser = request(1, "pending");
    noUser.erase("user_weixin");
    noUser["mall_order_item"]["quantity"] = "两个";
    json half = request(2, "pending");
    half["mall_order_item"]["quantity"] = 1.5;
    half["user_weixin"]["real_name"] = "王芳";
    service.on("GET", kRefunds, list({noUser, half}));
    open();
    ASSERT_EQ(sheet->cards().size(), 2);
    EXPECT_TRUE(card(1)->texts().contains(QStringLiteral("乐事薯片 ×0")));
    // With user_weixin removed, no text on card 1 may contain the phone number.
    for (const QString& text : card(1)->texts()) {
        EXPECT_FALSE(text.contains(QStringLiteral("1380"))) << text.toStdString();
    }
    EXPECT_TRUE(card(2)->texts().contains(QStringLiteral("乐事薯片 ×1.5")));
    EXPECT_TRUE(card(2)->texts().contains(QStringLiteral("王芳 13800000001")));

    // An amount sent as a string makes the load end in error() rather than in cards.
    json broken = request(3, "pending");
    broken["amount"] = "12.5";
    service.on("GET", kRefunds, list({broken}));
    QTest::mouseClick(sheet->chip(RefundSheet::Filter::pending), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->error().has_value(); }));
}

// Money leaves the merchant here: one request at a time, and a call whose answer was lost is
// neither a success nor a failure.
TEST_F(RefundSheetTest, approvingAsksFirstHandlesOneRequestAtATimeAndKnowsWhenItCannotTell) {
    // The approval of request 1 answers after 300 ms, so the busy state can be seen while it is in
    // flight. The connection for request 2's approval drops.
    service.on("GET", kRefunds, list({request(1, "pending"), request(2, "pending")}));
    Reply slow = Reply::envelope(nullptr);
    slow.delay = std::chrono::milliseconds(300);
    service.on("POST", kRefunds + "/1/approve", slow);
    service.on("POST", kRefunds + "/2/approve", Reply::dropped());
    open();

    // Dismissed: nothing is sent.
    QTest::mouseClick(card(1)->approveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return host->topContent() != sheet; }));
    QStringList question;
    for (const QLabel* label : host->topContent()->findChildren<QLabel*>()) {
        question << label->text();
    }
    EXPECT_TRUE(question.contains(
        QStringLiteral("同意退 ¥12.50（乐事薯片）。通过后立即向顾客打款。")))
        << question.join('|').toStdString();
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return host->topContent() == sheet; }));
    EXPECT_TRUE(service.requests("POST", kRefunds + "/1/approve").empty());

    QTest::mouseClick(card(1)->approveButton(), Qt::LeftButton);
    answer("confirmButton");
    // While request 1 is being approved, busyId holds its id and the decision buttons of every
    // other card are disabled.
    ASSERT_TRUE(waitUntil([&] { return sheet->busyId() == 1; }));
    EXPECT_FALSE(card(2)->approveButton()->isEnabled());
    EXPECT_FALSE(card(2)->rejectButton()->isEnabled());
    // Calls the handler directly, past the disabled button. The 20 ms wait gives a confirmation
    // time to appear if the sheet asked one.
    sheet->_decide(PosRefund::fromJson(request(2, "pending")), true);  // pressed anyway
    QTest::qWait(20);
    EXPECT_EQ(host->topContent(), sheet);  // no second question
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("已通过，正在打款"); }));
    // An approval sends approval_status "success". A rejection goes to the same route with "fail",
    // as the end of this test checks.
    EXPECT_EQ(service.requests("POST", kRefunds + "/1/approve").at(0).json,
              (json{{"approval_status", "success"}}));
    // After the success the list is read again, which makes two GETs in all.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading() && !sheet->busyId(); }));
    EXPECT_EQ(service.requests("GET", kRefunds).size(), 2u);

    // The dropped approval gives the unknown-result toast, and the list is still read again, the
    // third GET.
    QTest::mouseClick(card(2)->approveButton(), Qt::LeftButton);
    answer("confirmButton");
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("退款结果未知，请刷新后核对"); }))
        << toast().toStdString();
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kRefunds).size() == 3u; }));

    // Approved again: under the key of the approval whose answer was lost, so that a service
    // that did it answers so instead of paying twice.
    service.on("POST", kRefunds + "/2/approve", Reply::envelope(nullptr));
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    QTest::mouseClick(card(2)->approveButton(), Qt::LeftButton);
    answer("confirmButton");
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("已通过，正在打款"); }));
    // Holds at least the lost approval and the confirmed one. Every attempt, however many were
    // sent, must carry the first key, and that key differs from request 1's.
    const auto approvals = service.requests("POST", kRefunds + "/2/approve");
    ASSERT_GE(approvals.size(), 2u);
    for (const auto& attempt : approvals) {
        EXPECT_EQ(attempt.header("idempotency-key"), approvals.front().header("idempotency-key"));
    }
    EXPECT_NE(approvals.front().header("idempotency-key"),
              service.requests("POST", kRefunds + "/1/approve").at(0).header("idempotency-key"));

    // A reply with a non-zero code and a msg ends in a failure toast that includes the msg.
    service.on("POST", kRefunds + "/2/approve", Reply::json({{"code", 42201}, {"msg", "已处理"}}));
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    QTest::mouseClick(card(2)->rejectButton(), Qt::LeftButton);
    answer("confirmButton");
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("操作失败：已处理"); }));
    EXPECT_EQ(service.requests("POST", kRefunds + "/2/approve").back().json,
              (json{{"approval_status", "fail"}}));
}

// Retry sends no confirmation and an empty body.
TEST_F(RefundSheetTest, aFailedPayoutIsRetriedWithoutAQuestion) {
    service.on("GET", kRefunds, list({request(4, "success", "ABNORMAL")}));
    service.on("POST", kRefunds + "/4/retry_refund", Reply::envelope(nullptr));
    open();
    QTest::mouseClick(card(4)->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("已重新发起退款"); }));
    EXPECT_TRUE(service.requests("POST", kRefunds + "/4/retry_refund").at(0).body.empty());
}

// An operator without the rights sees the actions locked, with what they need, and pressing
// them asks nothing and sends nothing; each right unlocks only its own actions.
TEST_F(RefundSheetTest, actionsTheRightsDoNotCoverShowLocked) {
    // The first flag of each rights pair unlocks approve and reject, and the second unlocks retry,
    // as the table's expected values show.
    service.on("GET", kRefunds, list({request(1, "pending"), request(4, "success", "ABNORMAL")}));
    const struct {
        RefundRights rights;
        bool decide;
        bool retry;
    } cases[] = {{{false, false}, false, false},
                 {{true, false}, true, false},
                 {{false, true}, false, true},
                 {{true, true}, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rights.approve << c.rights.update);
        // Each case opens a fresh sheet. done is reset so that the wait at the end of the loop
        // sees this sheet's close and not an earlier one.
        done = false;
        testsupport::keepAwaiting(showRefundSheet(window.get(), api, c.rights), &done);
        sheet = topContent<RefundSheet>();
        ASSERT_NE(sheet, nullptr);
        // card() returns null until the load has built the cards, so both are waited for before
        // they are dereferenced.
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading() && card(1) && card(4); }));
        for (QPushButton* button : {card(1)->approveButton(), card(1)->rejectButton()}) {
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->isEnabled(), c.decide);
            EXPECT_EQ(button->property("permissionLocked").toBool(), !c.decide);
            if (!c.decide) {
                EXPECT_EQ(button->toolTip(), QStringLiteral("无权限：需要「退款管理-审批」"));
            }
        }
        QPushButton* retry = card(4)->retryButton();
        ASSERT_NE(retry, nullptr);
        EXPECT_EQ(retry->isEnabled(), c.retry);
        EXPECT_EQ(retry->property("permissionLocked").toBool(), !c.retry);
        if (!c.retry) {
            EXPECT_EQ(retry->toolTip(), QStringLiteral("无权限：需要「退款管理-编辑」"));
            // Locked buttons are clicked on purpose. The checks after the loop confirm that no
            // case posted an approval or a retry.
            QTest::mouseClick(retry, Qt::LeftButton);
        }
        if (!c.decide) {
            QTest::mouseClick(card(1)->approveButton(), Qt::LeftButton);
            EXPECT_EQ(host->topContent(), sheet);  // no question asked
        }
        // Dismissing the sheet ends its coroutine, which sets done.
        host->dismissTop();
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    EXPECT_TRUE(service.requests("POST", kRefunds + "/1/approve").empty());
    EXPECT_TRUE(service.requests("POST", kRefunds + "/4/retry_refund").empty());
}

// --- issuing -------------------------------------------------------------------------------

json payment(qint64 id, double refundable, double refunded = 0) {
    // The paid amount is always 10. The card adds the already-refunded part only when refunded is
    // non-zero, as the PS1 and PS3 texts show.
    return {{"id", id},
            {"trade_no", "PS" + std::to_string(id)},
            {"amount", 10},
            {"refunded_amount", refunded},
            {"refundable_amount", refundable},
            {"payment_method_label", "现金"},
            {"admin_name", "小王"},
            {"paid_at", "2025-03-07 10:00"}};
}

// Passing nullptr as shift gives the scope text for a sheet with no active shift.
Reply page(std::vector<json> records, json shift = {{"has_active_shift", true}}) {
    return Reply::envelope({{"scope_label", "本班次"}, {"shift", shift}, {"list", records}});
}

class RefundIssueSheetTest : public testsupport::SheetHostTest,
                             protected testsupport::ServiceFixture {
protected:
    RefundIssueSheetTest() : SheetHostTest(QSize(1000, 800)) {}

    void open() {
        testsupport::keepAwaiting(showRefundIssueSheet(window.get(), api), &done);
        sheet = topContent<RefundIssueSheet>();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    }

    // Returns null if the cards never finish loading. The second wait's result is not checked, so
    // a dialog that never appears also gives null, and callers ASSERT on it.
    RefundAmountDialog* askAmount(int card = 0) {
        if (!waitUntil([&] { return !sheet->isLoading() && sheet->cards().size() > card; })) {
            return nullptr;
        }
        QTest::mouseClick(sheet->cards().at(card)->refundButton(), Qt::LeftButton);
        waitUntil([&] { return qobject_cast<RefundAmountDialog*>(host->topContent()); });
        return qobject_cast<RefundAmountDialog*>(host->topContent());
    }

    QString toast() const { return host->toastText(); }

    // A test's own client ends with the test body: the sheet's requests must be over and the
    // sheet closed by then, or their coroutines would wait for answers that never come.
    void closeBeforeTheClientGoes() {
        // Both flags must be clear before closing, so no coroutine is still awaiting the local
        // client when it is destroyed.
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading() && !sheet->isIssuing(); }));
        host->dismissTop();
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    bool done = false;
    RefundIssueSheet* sheet = nullptr;
};

// The first load sends no keyword and asks for page 1 of 50.
TEST_F(RefundIssueSheetTest, opensOnTheScopeAndShowsWhatMayBeRefunded) {
    json unsupported = payment(2, 0);
    unsupported["refund_supported"] = false;
    unsupported["unsupported_reason"] = "会员余额支付请走售后";
    service.on("GET", kRefundable, page({payment(1, 10), unsupported, payment(3, 4, 6)}, nullptr));
    open();
    const auto sent = service.requests("GET", kRefundable).at(0);
    EXPECT_EQ(sent.query.count("keyword"), 0u);
    EXPECT_EQ(sent.queryValue("page"), "1");
    EXPECT_EQ(sent.queryValue("per"), "50");
    EXPECT_EQ(sheet->scopeText(), QStringLiteral("范围：本班次（当前未开班）"));

    const QList<RefundableCard*> cards = sheet->cards();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_TRUE(cards[0]->texts().contains(QStringLiteral("单号 PS1 · 可退 ¥10.00 · 收银 小王")));
    EXPECT_TRUE(cards[0]->refundButton()->isEnabled());
    // A payment whose refund_supported is false gets a disabled button, an opacity effect and its
    // unsupported_reason as text.
    EXPECT_FALSE(cards[1]->refundButton()->isEnabled());
    EXPECT_NE(qobject_cast<QGraphicsOpacityEffect*>(cards[1]->graphicsEffect()), nullptr);
    EXPECT_TRUE(cards[1]->texts().contains(QStringLiteral("会员余额支付请走售后")));
    EXPECT_TRUE(cards[2]->texts().contains(
        QStringLiteral("单号 PS3 · 可退 ¥4.00 · 已退 ¥6.00 · 收银 小王")));

    // The padding is trimmed, so Return sends keyword=PS3 as the second GET.
    sheet->searchField()->setText(QStringLiteral(" PS3 "));
    QTest::keyClick(sheet->searchField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kRefundable).size() == 2; }));
    EXPECT_EQ(service.requests("GET", kRefundable).at(1).queryValue("keyword"), "PS3");
}

// An envelope whose data is an array instead of an object must show an error rather than an empty
// list.
TEST_F(RefundIssueSheetTest, aListThatCannotBeReadIsAnErrorNotAnEmptyScope) {
    service.on("GET", kRefundable, Reply::envelope(json::array()));
    open();
    ASSERT_TRUE(sheet->error().has_value());
    EXPECT_EQ(*sheet->error(), QStringLiteral("加载可退收款失败：服务端返回格式异常"));
}

TEST_F(RefundIssueSheetTest, theAmountIsCheckedInFenAgainstWhatIsRefundable) {
    service.on("GET", kRefundable, page({payment(1, 10)}));
    open();
    RefundAmountDialog* dialog = askAmount();
    ASSERT_NE(dialog, nullptr);
    // The field starts with the refundable amount formatted to two decimals.
    EXPECT_EQ(dialog->amountField()->text(), QStringLiteral("10.00"));
    // Zero, negative, non-numeric, empty and exponent input all get the same message. Three
    // decimals is refused on precision. 10.01 is 1001 fen against 1000 refundable, so it is
    // refused as too much.
    const struct {
        const char* typed;
        const char* message;
    } refusals[] = {{"0", "请输入大于 0 的金额"},      {"-1", "请输入大于 0 的金额"},
                    {"abc", "请输入大于 0 的金额"},    {"", "请输入大于 0 的金额"},
                    {"10.001", "退款金额最多两位小数"}, {"10.01", "超过可退金额 ¥10.00"},
                    {"1e1", "请输入大于 0 的金额"}};
    for (const auto& refusal : refusals) {
        dialog->amountField()->setText(QString::fromUtf8(refusal.typed));
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        EXPECT_EQ(dialog->validationMessage(), QString::fromUtf8(refusal.message)) << refusal.typed;
        // A refused amount leaves the dialog on top, and no refund is posted.
        EXPECT_EQ(host->topContent(), dialog);
    }
    EXPECT_TRUE(service.requests("POST", kIssue).empty());

    service.on("POST", kIssue,
               Reply::envelope({{"id", 77},
                                {"amount", 5.5},
                                {"status", "success"},
                                {"status_zh", "已退款"},
                                {"payment_method_label", "现金"},
                                {"out_refund_no", "RF77"}}));
    // The reason is only whitespace, so it is left out: the exact body holds just the amount,
    // written as 5.5, and the record id.
    dialog->amountField()->setText(QStringLiteral("5.50"));
    dialog->reasonField()->setText(QStringLiteral("   "));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("退款成功 ¥5.50"); }));
    EXPECT_EQ(service.requests("POST", kIssue).at(0).body,
              R"({"amount":5.5,"mall_pos_pay_record_id":1})");
    // A successful refund's banner names the amount, the payment method and the refund number,
    // offers no retry, and is followed by a second list read.
    EXPECT_TRUE(sheet->bannerText().contains(QStringLiteral("已退款 ¥5.50（现金）")));
    EXPECT_TRUE(sheet->bannerText().contains(QStringLiteral("退款单号 RF77")));
    EXPECT_EQ(sheet->retryButton(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kRefundable).size() == 2; }));
}

// Only a failed result with an id offers retry. A failure without an id, or a refund still
// processing, does not. The dialog's default of 10.00 explains the amount in the banner.
TEST_F(RefundIssueSheetTest, anUnfinishedRefundOffersARetryOnlyWhenItCanBeNamed) {
    service.on("GET", kRefundable, page({payment(1, 10)}));
    open();
    const struct {
        const char* name;
        json result;
        bool retry;
    } cases[] = {
        {"failed", {{"id", 8}, {"amount", 10}, {"status", "failed"}, {"status_zh", "退款失败"},
                    {"error_message", "渠道超时"}}, true},
        {"failedWithoutId", {{"amount", 10}, {"status", "failed"}, {"status_zh", "退款失败"}},
         false},
        {"processing", {{"id", 9}, {"amount", 10}, {"status", "processing"},
                        {"status_zh", "处理中"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.on("POST", kIssue, Reply::envelope(c.result));
        RefundAmountDialog* dialog = askAmount();
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        // lastResult is set before issuing clears, and the list reload follows, so both waits are
        // needed before the banner is read.
        ASSERT_TRUE(waitUntil([&] { return sheet->lastResult() && !sheet->isIssuing(); }));
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
        EXPECT_TRUE(toast().startsWith(QStringLiteral("退款未完成："))) << toast().toStdString();
        EXPECT_TRUE(sheet->bannerText().startsWith(QStringLiteral("退款未完成：¥10.00（")));
        EXPECT_EQ(sheet->retryButton() != nullptr, c.retry);
    }

    // The named failure is tried again.
    service.on("POST", kIssue, Reply::envelope(cases[0].result));
    QTest::mouseClick(askAmount()->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->retryButton() && sheet->retryButton()->isEnabled(); }));
    service.on("POST", kIssue + "/8/retry_refund",
               Reply::envelope({{"id", 8}, {"amount", 10}, {"status", "success"},
                                {"status_zh", "已退款"}, {"user_received_account", "零钱"}}));
    QTest::mouseClick(sheet->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("重试成功 ¥10.00"); }));
    EXPECT_TRUE(sheet->bannerText().contains(QStringLiteral("已退款 ¥10.00（） → 零钱")));
}

// The answer does not come back in time after the refund went out: the money may have moved.
// The payment cannot be refunded again until a list read afterwards shows what is left of it.
TEST_F(RefundIssueSheetTest, aRefundWhoseAnswerWasLostBlocksItsPaymentUntilTheListIsReadAgain) {
    // A 300 ms receive timeout against a reply delayed by 1500 ms means the client gives up while
    // the service still completes the refund. The token provider returns no token.
    ApiClientOptions options = testsupport::quiet();
    options.receiveTimeout = std::chrono::milliseconds(300);
    ApiClient impatient(AppConfig{service.qBaseUrl()}, [] { return std::optional<QString>(); },
                        options);
    // The route handler reads this flag while the test body flips it, so it is atomic.
    std::atomic<bool> listFails{false};
    service.on("GET", kRefundable, [&listFails](const RecordedRequest&) {
        return listFails ? Reply::json({{"code", 500}, {"msg", "忙"}}) : page({payment(1, 10)});
    });
    Reply late = Reply::envelope({{"id", 5}, {"amount", 10}, {"status", "success"}});
    late.delay = std::chrono::milliseconds(1500);
    service.on("POST", kIssue, late);
    testsupport::keepAwaiting(showRefundIssueSheet(window.get(), impatient), &done);
    sheet = topContent<RefundIssueSheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));

    // The list read after the lost answer fails, so lastResult stays empty and the sheet shows an
    // error.
    listFails = true;
    QTest::mouseClick(askAmount()->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("退款结果未知，请刷新后核对"); }))
        << toast().toStdString();
    EXPECT_FALSE(sheet->lastResult().has_value());
    ASSERT_TRUE(waitUntil([&] { return sheet->error().has_value(); }));

    // The list came back with an error: nothing has shown the payment's amount yet.
    listFails = false;
    // Return triggers a fresh load. Only once it succeeds is the payment's refund button enabled
    // again.
    QTest::keyClick(sheet->searchField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading() && !sheet->error(); }));
    ASSERT_EQ(sheet->cards().size(), 1);
    EXPECT_TRUE(sheet->cards().at(0)->refundButton()->isEnabled());

    // The same refund confirmed again goes under the first key: a service that did it answers
    // with what it did. Another amount is another refund, under a key of its own.
    service.on("POST", kIssue, Reply::envelope({{"id", 5}, {"amount", 10}, {"status", "success"},
                                                {"status_zh", "已退款"}}));
    // Confirming the same 10.00 again reuses the first key. The 3.00 refund is another request,
    // with a new key, making three POSTs.
    RefundAmountDialog* again = askAmount();
    ASSERT_NE(again, nullptr);
    QTest::mouseClick(again->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("退款成功 ¥10.00"); }));
    RefundAmountDialog* other = askAmount();
    ASSERT_NE(other, nullptr);
    other->amountField()->setText(QStringLiteral("3"));
    QTest::mouseClick(other->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return service.requests("POST", kIssue).size() == 3u; }));
    const auto issued = service.requests("POST", kIssue);
    EXPECT_EQ(issued[1].header("idempotency-key"), issued[0].header("idempotency-key"));
    EXPECT_NE(issued[2].header("idempotency-key"), issued[0].header("idempotency-key"));
    // impatient is local to this test, so the sheet must be idle and closed before the client is
    // destroyed.
    closeBeforeTheClientGoes();
}

// The list read after the lost answer fails, so the payment stays blocked even when _refund is
// called directly: no dialog opens and no second POST is sent.
TEST_F(RefundIssueSheetTest, aPaymentAwaitingItsListStaysBlocked) {
    ApiClientOptions options = testsupport::quiet();
    options.receiveTimeout = std::chrono::milliseconds(300);
    ApiClient impatient(AppConfig{service.qBaseUrl()}, [] { return std::optional<QString>(); },
                        options);
    std::atomic<bool> listFails{false};
    service.on("GET", kRefundable, [&listFails](const RecordedRequest&) {
        return listFails ? Reply::json({{"code", 500}, {"msg", "忙"}}) : page({payment(1, 10)});
    });
    Reply late = Reply::envelope({{"id", 5}, {"amount", 10}, {"status", "success"}});
    late.delay = std::chrono::milliseconds(1500);
    service.on("POST", kIssue, late);
    testsupport::keepAwaiting(showRefundIssueSheet(window.get(), impatient), &done);
    sheet = topContent<RefundIssueSheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));

    // The list read after the lost answer fails, then one succeeds while the card is blocked.
    listFails = true;
    QTest::mouseClick(askAmount()->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->error().has_value(); }));
    sheet->_refund(RefundablePayRecord::fromJson(payment(1, 10)));  // pressed anyway
    QTest::qWait(20);
    EXPECT_EQ(host->topContent(), sheet);  // no amount asked: the payment is blocked
    EXPECT_EQ(service.requests("POST", kIssue).size(), 1u);
    closeBeforeTheClientGoes();
}

}  // namespace
