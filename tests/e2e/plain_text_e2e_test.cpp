/*
 * Checks that a member name containing markup is shown as literal characters wherever the till
 * displays it. Another till signs the customer up through a cash recharge repository call with
 * that name. The member is then found by phone, attached to the cart and recharged in cash. After
 * each stage, expectShownPlainly scans every visible label of the window holding '<'. It requires
 * plain-text format, bounded size hints and tooltips that decode back to the name. The suite runs
 * once per markup string.
 */
#include "data/repositories/member_repository.h"
#include "data/repositories/pos_recharge_repository.h"
#include "features/cart/cart_member_row.h"
#include "features/common/sheet_frame.h"
#include "features/members/member_sheet.h"
#include "features/members/recharge_sheet.h"
#include "state/cart_state.h"
#include "support/sim_workspace.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>

using testsupport::waitUntil;

namespace {

// A customer's name is whatever they typed where the shop sells member cards or recharges.
// Whatever it is, the till shows it as the characters it is.
class PlainTextEndToEndTest : public testsupport::SimWorkspaceTest,
                              public ::testing::WithParamInterface<const char*> {
protected:
    const CartState& cart() { return app->scope->cartProvider().value(); }

    // Every label of the window that shows `text` shows it as plain text, whole, at a sane size.
    void expectShownPlainly(const QString& text) {
        // QLabel::text() returns the string as set, so a label holding the name contains '<'
        // whatever its format; only such labels are counted and checked.
        int shown = 0;
        for (QLabel* label : app->window->findChildren<QLabel*>()) {
            if (!label->isVisible() || !label->text().contains(QLatin1Char('<'))) {
                continue;
            }
            ++shown;
            // QLabel's default format is Qt::AutoText, which would render markup, so the format
            // must be set to plain text explicitly.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
            // Size bounds catch a label whose contents blow up its layout even when the format
            // check alone would not show it.
            EXPECT_LT(label->sizeHint().height(), 400) << label->text().toStdString();
            EXPECT_LT(label->sizeHint().width(), 4000) << label->text().toStdString();
            // Tooltips are parsed as HTML, so the one shown must escape the name: decoded as a
            // document, it has to give back exactly the name.
            if (!label->toolTip().isEmpty()) {
                QTextDocument tip;
                tip.setHtml(label->toolTip());
                EXPECT_EQ(tip.toPlainText(), text);
            }
        }
        // Without at least one matching label, every check above would pass by doing nothing.
        EXPECT_GT(shown, 0) << "the name is shown nowhere";
    }
};

TEST_P(PlainTextEndToEndTest, aMemberWithMarkupForANameIsFoundAttachedAndRecharged) {
    const QString name = QString::fromUtf8(GetParam());
    const QString phone = QStringLiteral("13755550123");
    openTill();  // cash is taken into a running shift's till
    // Another till signs the customer up, name and all.
    RechargeOrder signUp;
    signUp.payMethod = QStringLiteral("cash");
    signUp.amount = Money(1000);
    signUp.phone = phone;
    signUp.name = name;
    PosRechargeRepository recharges(app->scope->api());
    // Each creation gets a new idempotency key, so this sign-up is not treated as a repeat of an
    // earlier request.
    testsupport::await(recharges.create(signUp, ApiClient::newIdempotencyKey()));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
    auto* members = waitForSheet<MemberSheet>();
    ASSERT_NE(members, nullptr);
    QTest::keyClicks(members->findChild<QLineEdit*>(), phone);
    QTest::keyClick(members->findChild<QLineEdit*>(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return members->results().size() == 1; }));
    // The name must come back from the service character for character, markup included.
    ASSERT_EQ(members->results().front().displayName(), name);
    // Labels are checked only after loading has finished, so the result rows are on screen when
    // expectShownPlainly runs.
    ASSERT_TRUE(waitUntil([&] { return !members->isLoading(); }));
    expectShownPlainly(name);
    OverlayHost::finish(members, members->results().front());
    ASSERT_TRUE(waitUntil([&] { return cart().member && cart().member->balanceKnown; }));

    auto* row = page->findChild<CartMemberRow*>();
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(waitUntil([&] { return row->memberName()->isVisible(); }));
    EXPECT_EQ(row->memberName()->textFormat(), Qt::PlainText);
    QTextDocument tip;
    // The row's tooltip goes through the same HTML decoding as in expectShownPlainly; the result
    // must equal the raw name.
    tip.setHtml(row->memberName()->toolTip());
    EXPECT_EQ(tip.toPlainText(), name);
    expectShownPlainly(name);

    QTest::mouseClick(row->rechargeButton(), Qt::LeftButton);
    RechargeSheet* sheet = waitForSheet<RechargeSheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->plans().has_value(); }));
    expectShownPlainly(name);
    // A 50 yuan cash payment, after which the fetched balance is compared with the cart's copy.
    sheet->amountField()->setText(QStringLiteral("50"));
    QTest::mouseClick(sheet->methodPill(RechargePayMethod::cash), Qt::LeftButton);
    QTest::mouseClick(sheet->formFrame()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == RechargeSheet::Phase::done; }));
    QTest::mouseClick(sheet->doneFrame()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return host->toastText().startsWith(QStringLiteral("充值成功，当前余额 ¥"));
    })) << host->toastText().toStdString();
    const Member fresh =
        testsupport::await(MemberRepository(app->scope->api()).fetch(cart().member->id));
    // The stored real name must still be the markup string, unchanged by the whole sign-up and
    // recharge.
    EXPECT_EQ(fresh.realName, name);
    EXPECT_NE(fresh.availableBalance, Money(1000));
    EXPECT_EQ(cart().member->availableBalance, fresh.availableBalance);
    expectShownPlainly(name);
}

// The test names are built from the index, "name0" and "name1", because the markup strings
// themselves cannot serve as test names.
INSTANTIATE_TEST_SUITE_P(Markup, PlainTextEndToEndTest,
                         ::testing::Values("<b>x</b><img src=/dev/zero>",
                                           "<h1 style=color:red>收款成功</h1>"),
                         [](const auto& info) { return "name" + std::to_string(info.index); });

}  // namespace
