/*
 * Exercises member payments against the simulator, whose scan-pay and QR-pay confirmations are
 * delayed by 300 ms. The helpers attach a member found by phone through the F2 sheet and click
 * named buttons in the top overlay. One test recharges 100 by WeChat payment code and checks the
 * new balance in the repository, the toast, the cart and the member row. Another sells a card by
 * WeChat QR to a new phone number and finds the member afterwards. The third dismisses the
 * recharge question, then recharges from the cart's member row using the first plan.
 */
#include "features/cart/cart_member_row.h"
#include "features/cart/cart_pane.h"
#include "features/common/sheet_frame.h"
#include "features/members/member_card_sheet.h"
#include "features/members/member_sheet.h"
#include "features/members/recharge_sheet.h"
#include "data/repositories/member_repository.h"
#include "state/cart_state.h"
#include "support/sim_workspace.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using testsupport::waitUntil;

namespace {

// Money for members at the counter, against the simulator: a balance recharged by a payment
// code the customer confirms on the phone, and a card sold by QR code to a new customer.
class MemberMoneyEndToEndTest : public testsupport::SimWorkspaceTest {
protected:
    void configure(sim::SimOptions& options) override {
        options.scanPayDelay = std::chrono::milliseconds(300);
        options.qrPayDelay = std::chrono::milliseconds(300);
    }

    // Returns a reference to the provider's current value, read fresh on every call so each wait
    // sees updates.
    const CartState& cart() { return app->scope->cartProvider().value(); }

    // The member found by phone in the member sheet (F2), attached to the cart.
    void attachByPhone(const QString& phone, qint64 id) {
        // F2 goes to whatever widget has the keyboard, as the cashier would press it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
        auto* members = waitForSheet<MemberSheet>();
        ASSERT_NE(members, nullptr);
        QTest::keyClicks(members->findChild<QLineEdit*>(), phone);
        QTest::keyClick(members->findChild<QLineEdit*>(), Qt::Key_Return);
        // Exactly one result is required before the sheet is finished with it, so a search
        // matching several members fails here instead of attaching the wrong one.
        ASSERT_TRUE(waitUntil([&] { return members->results().size() == 1; }));
        OverlayHost::finish(members, members->results().front());
        ASSERT_TRUE(waitUntil([&] { return cart().member && cart().member->id == id && cart().member->balanceKnown; }));
    }

    // Waits for a button with this object name inside the top overlay's content, then looks it up
    // again and clicks it.
    void clickButtonNamed(const QString& name) {
        ASSERT_TRUE(waitUntil([&] {
            return host->topContent() && host->topContent()->findChild<QPushButton*>(name);
        }));
        QTest::mouseClick(host->topContent()->findChild<QPushButton*>(name), Qt::LeftButton);
    }
};

TEST_F(MemberMoneyEndToEndTest, aMemberIsRechargedByAPaymentCodeAndTheCartShowsTheNewBalance) {
    attachByPhone(QStringLiteral("13800000002"), 2);
    const Money before = cart().member->availableBalance;

    chooseMenu(QStringLiteral("recharge"));
    // The cart holds a member: the cashier says whom the money is for.
    clickButtonNamed(QStringLiteral("confirmButton"));
    RechargeSheet* sheet = waitForSheet<RechargeSheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->plans().has_value(); }));
    sheet->amountField()->setText(QStringLiteral("100"));
    QTest::mouseClick(sheet->methodPill(RechargePayMethod::wechatScan), Qt::LeftButton);
    QTest::keyClicks(sheet->codeField(), QStringLiteral("134567890123456789"));
    QTest::mouseClick(sheet->formFrame()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::waiting; }));
    // Up to 15 seconds are allowed for the delayed scan payment to confirm.
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::done; }, std::chrono::seconds(15)));
    QTest::mouseClick(sheet->doneFrame()->primaryButton(), Qt::LeftButton);

    // The balance is fetched anew through the repository, so the cart's copy is checked against
    // the service rather than against itself.
    const Member fresh = testsupport::await(MemberRepository(app->scope->api()).fetch(2));
    EXPECT_EQ(fresh.availableBalance, before + Money(10000));
    ASSERT_TRUE(waitUntil([&] {
        return host->toastText() ==
               QStringLiteral("充值成功，当前余额 %1").arg(fresh.availableBalance.display());
    })) << host->toastText().toStdString();
    EXPECT_EQ(cart().member->availableBalance, fresh.availableBalance);
    auto* row = page->findChild<CartMemberRow*>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->memberBalance()->text(),
              QStringLiteral("余额 ¥%1").arg(fresh.availableBalance.yuan()));
}

TEST_F(MemberMoneyEndToEndTest, aCardIsSoldByQrCodeToANewPhoneNumber) {
    const QString phone = QStringLiteral("13712345678");
    chooseMenu(QStringLiteral("member_card"));  // no member on the cart: no question
    MemberCardSheet* sheet = waitForSheet<MemberCardSheet>();
    ASSERT_NE(sheet, nullptr);
    // Level tiles appear only once the card levels have loaded; clicking before that would find
    // nothing to buy.
    ASSERT_TRUE(waitUntil([&] { return !sheet->levelTiles().isEmpty(); }));
    QTest::keyClicks(sheet->phoneField(), phone);
    sheet->nameField()->setText(QStringLiteral("新顾客"));
    QTest::mouseClick(sheet->methodPill(CardPayMethod::wechatQr), Qt::LeftButton);
    QTest::mouseClick(sheet->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == MemberCardSheet::Phase::waiting; }));
    // While waiting, the sheet must show a QR picture for the customer's phone.
    EXPECT_FALSE(sheet->waitingBlock()->pixmap().isNull());
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == MemberCardSheet::Phase::done; }, std::chrono::seconds(15)));
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return host->toastText() == QStringLiteral("办卡成功"); }));

    const std::vector<Member> found =
        testsupport::await(MemberRepository(app->scope->api()).search(phone));
    // Exactly one member may carry the new number: the one the sale just created.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().phone, phone);
    EXPECT_FALSE(found.front().mallMemberLevelName.isEmpty());
}

TEST_F(MemberMoneyEndToEndTest, theMemberRowRechargesInCashAndADismissedQuestionOpensNothing) {
    // Opens the till first, since the cash recharge below needs a running shift's till.
    openTill();
    attachByPhone(QStringLiteral("13800000002"), 2);
    chooseMenu(QStringLiteral("recharge"));
    // With a member on the cart, choosing recharge first shows a question, counted as one overlay.
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 1; }));
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    // A short wait followed by a second check: dismissing the question must not open the recharge
    // sheet a moment later.
    QTest::qWait(50);
    EXPECT_EQ(host->overlayCount(), 0);

    auto* row = page->findChild<CartMemberRow*>();
    QTest::mouseClick(row->rechargeButton(), Qt::LeftButton);
    RechargeSheet* sheet = waitForSheet<RechargeSheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->plans().has_value() && !sheet->planTiles().isEmpty(); }));
    // The first plan is clicked instead of typing an amount.
    QTest::mouseClick(sheet->planTiles().at(0), Qt::LeftButton);
    QTest::mouseClick(sheet->formFrame()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::done; }));
    QTest::mouseClick(sheet->doneFrame()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return host->toastText().startsWith(QStringLiteral("充值成功，当前余额 ¥")); }));
}

}  // namespace
