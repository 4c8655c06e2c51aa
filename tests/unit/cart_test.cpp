#include "state/cart_notifier.h"
#include "state/cart_state.h"

#include <functional>

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

MallProduct product(qint64 id, qint64 salesFen, std::optional<qint64> memberFen = std::nullopt) {
    MallProduct out;
    out.id = id;
    out.name = QStringLiteral("商品%1").arg(id);
    out.salesPrice = Money(salesFen);
    if (memberFen) {
        out.memberPrice = Money(*memberFen);
    }
    return out;
}

Member member(bool active) {
    Member out;
    out.id = 9;
    out.nickname = QStringLiteral("会员");
    out.isActiveMember = active;
    out.balanceKnown = true;
    return out;
}

AppliedDiscount percent(const char* value) {
    return AppliedDiscount{DiscountKind::percent, QString::fromLatin1(value)};
}
AppliedDiscount amount(const char* value) {
    return AppliedDiscount{DiscountKind::amount, QString::fromLatin1(value)};
}

std::vector<std::pair<qint64, qint64>> linesOf(const CartState& cart) {
    std::vector<std::pair<qint64, qint64>> out;
    for (const CartLine& line : cart.lines) {
        out.emplace_back(line.product.id, line.quantity);
    }
    return out;
}

using Lines = std::vector<std::pair<qint64, qint64>>;

TEST(PayMethod, DeclaredOrderCodesAndLabels) {
    const auto values = PayMethod::values();
    ASSERT_EQ(values.size(), 4u);
    const char* codes[] = {"cash", "wepay", "alipay", "moneybag"};
    const char* labels[] = {"现金", "微信", "支付宝", "余额"};
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(PayMethod(values[i]).code(), QString::fromUtf8(codes[i]));
        EXPECT_EQ(PayMethod(values[i]).label(), QString::fromUtf8(labels[i]));
        EXPECT_EQ(PayMethod::fromCode(QString::fromUtf8(codes[i])), values[i]);
    }
    EXPECT_EQ(PayMethod::fromCode(QStringLiteral("wxpay")), std::nullopt);
}

class CartTest : public ::testing::Test {
protected:
    CartProvider provider;
    CartNotifier notifier{provider};
    const CartState& cart() const { return provider.value(); }
};

TEST_F(CartTest, InitialCart) {
    EXPECT_TRUE(cart().isEmpty());
    EXPECT_FALSE(cart().isNotEmpty());
    EXPECT_EQ(cart().member, std::nullopt);
    EXPECT_EQ(cart().payMethod, PayMethod::cash);
    EXPECT_EQ(cart().holdId, std::nullopt);
    EXPECT_EQ(cart().holdLabel, std::nullopt);
    EXPECT_TRUE(cart().discount.isEmpty());
    EXPECT_EQ(cart().totalQuantity(), 0);
    EXPECT_EQ(cart().payableFee(), Money(0));
    EXPECT_EQ(cart().orderLabel(), QStringLiteral("新单"));
}

TEST_F(CartTest, AddingTheSameProductRaisesItsLineAndKeepsTheFirstRecord) {
    QSignalSpy changed(&provider, &StateNotifierBase::changed);
    notifier.add(product(1, 1000));
    notifier.add(product(2, 500));
    notifier.add(product(1, 1500));  // the catalogue reloaded with a new price
    EXPECT_EQ(linesOf(cart()), (Lines{{1, 2}, {2, 1}}));
    EXPECT_EQ(cart().lines[0].product.salesPrice, Money(1000));
    EXPECT_EQ(cart().totalQuantity(), 3);
    EXPECT_EQ(cart().originFee(), Money(2500));
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(CartTest, SetQuantity) {
    notifier.add(product(1, 1000));
    notifier.add(product(2, 500));
    notifier.applyDiscount(DiscountDraft{DiscountLines{{1, percent("90")}, {2, amount("1")}},
                                         amount("2"), RoundOffMode::jiao});
    notifier.setQuantity(2, 5);
    EXPECT_EQ(linesOf(cart()), (Lines{{1, 1}, {2, 5}}));
    EXPECT_EQ(cart().discount.lines.size(), 2u);

    const CartState before = cart();
    notifier.setQuantity(3, 5);  // not in the cart
    EXPECT_EQ(cart(), before);

    notifier.setQuantity(1, 1'000'000);  // no upper limit
    EXPECT_EQ(cart().lines[0].quantity, 1'000'000);

    for (const qint64 gone : {0, -3}) {
        notifier.add(product(7, 100));
        notifier.applyDiscount(cart().discount.copyWith(
            {.lines = DiscountLines{{1, percent("90")}, {2, amount("1")}, {7, amount("0.5")}}}));
        ASSERT_TRUE(cart().discount.lines.contains(7));
        notifier.setQuantity(7, gone);
        EXPECT_EQ(linesOf(cart()), (Lines{{1, 1'000'000}, {2, 5}})) << gone;
        EXPECT_FALSE(cart().discount.lines.contains(7)) << gone;
    }
}

TEST_F(CartTest, RemoveKeepsOrderDiscountRoundingAndOtherLineDiscounts) {
    notifier.add(product(1, 1000));
    notifier.add(product(2, 500));
    notifier.add(product(3, 300));
    notifier.applyDiscount(
        DiscountDraft{DiscountLines{{1, percent("90")}, {2, amount("1")}, {3, amount("0.5")}},
                      percent("95"), RoundOffMode::yuan});
    notifier.remove(2);
    EXPECT_EQ(linesOf(cart()), (Lines{{1, 1}, {3, 1}}));
    EXPECT_EQ(cart().discount, (DiscountDraft{DiscountLines{{1, percent("90")}, {3, amount("0.5")}},
                                              percent("95"), RoundOffMode::yuan}));
    notifier.remove(42);
    EXPECT_EQ(linesOf(cart()), (Lines{{1, 1}, {3, 1}}));
}

TEST_F(CartTest, ApplyDiscountKeepsOnlyProductsInTheCart) {
    notifier.add(product(1, 1000));
    notifier.applyDiscount(DiscountDraft{DiscountLines{{1, percent("90")}, {5, amount("1")}},
                                         std::nullopt, RoundOffMode::jiao});
    EXPECT_EQ(cart().discount,
              (DiscountDraft{DiscountLines{{1, percent("90")}}, std::nullopt, RoundOffMode::jiao}));
    // Adding a product later does not bring a dropped discount back.
    notifier.add(product(5, 200));
    EXPECT_FALSE(cart().discount.lines.contains(5));
}

TEST_F(CartTest, ClearKeepsOnlyThePaymentMethod) {
    notifier.add(product(1, 1000));
    notifier.attachMember(member(true));
    notifier.selectPayMethod(PayMethod::alipay);
    notifier.applyDiscount(
        DiscountDraft{DiscountLines{{1, percent("90")}}, amount("1"), RoundOffMode::yuan});
    CartState resumed = cart();
    resumed.holdId = 42;
    resumed.holdLabel = QStringLiteral("桌3");
    provider.set(resumed);

    notifier.clear();
    EXPECT_TRUE(cart().isEmpty());
    EXPECT_EQ(cart().member, std::nullopt);
    EXPECT_EQ(cart().holdId, std::nullopt);
    EXPECT_EQ(cart().holdLabel, std::nullopt);
    EXPECT_TRUE(cart().discount.isEmpty());
    EXPECT_EQ(cart().payMethod, PayMethod::alipay);
}

TEST_F(CartTest, MemberPricesFollowTheActiveFlag) {
    const struct {
        std::optional<qint64> memberFen;
        qint64 activeUnitFen;
    } cases[] = {{800, 800}, {0, 1000}, {1000, 1000}, {std::nullopt, 1000}};
    qint64 id = 1;
    for (const auto& [memberFen, activeUnitFen] : cases) {
        notifier.clear();
        notifier.add(product(id, 1000, memberFen));
        notifier.setQuantity(id, 2);
        notifier.attachMember(member(true));
        EXPECT_EQ(cart().lines[0].unitPriceFor(cart().memberPricing()), Money(activeUnitFen));
        EXPECT_EQ(cart().payableFee(), Money(activeUnitFen * 2));
        notifier.attachMember(member(false));
        EXPECT_EQ(cart().payableFee(), Money(2000));
        notifier.attachMember(member(true));
        notifier.detachMember();
        EXPECT_EQ(cart().payableFee(), Money(2000));
        ++id;
    }
}

TEST_F(CartTest, DetachKeepsTheBalancePaymentMethod) {
    notifier.attachMember(member(true));
    notifier.selectPayMethod(PayMethod::moneybag);
    notifier.detachMember();
    EXPECT_EQ(cart().member, std::nullopt);
    EXPECT_EQ(cart().payMethod, PayMethod::moneybag);
}

TEST_F(CartTest, DerivedAmountsComeFromTheCalculator) {
    notifier.add(product(1, 1000));
    notifier.setQuantity(1, 2);
    notifier.add(product(2, 550));
    notifier.applyDiscount(
        DiscountDraft{DiscountLines{{2, percent("80")}}, amount("3"), RoundOffMode::jiao});
    EXPECT_EQ(cart().originFee(), Money(2550));
    EXPECT_EQ(cart().discountFee(), Money(410));
    EXPECT_EQ(cart().payableFee(), Money(2140));
    EXPECT_EQ(cart().netAmountOf(1), Money(1754));
    EXPECT_EQ(cart().netAmountOf(2), Money(386));
    EXPECT_EQ(cart().netAmountOf(99), Money(0));
    EXPECT_EQ(cart().productIds(), (QSet<qint64>{1, 2}));
    EXPECT_EQ(cart().lines[0].lineTotalFor(false), Money(2000));
    const DiscountResult result = cart().discountResult();
    ASSERT_EQ(result.lines.size(), 2u);
    EXPECT_EQ(result.lines[0].productId, 1);
    EXPECT_EQ(result.itemDiscountFee, Money(110));
}

TEST_F(CartTest, ALockedCartRefusesEveryChangeButThePaymentMethod) {
    notifier.add(product(1, 350));
    notifier.add(product(2, 800));
    const CartState before = cart();
    ASSERT_TRUE(notifier.lockFor(CartLock::checkout));
    EXPECT_FALSE(notifier.lockFor(CartLock::hold));  // one request at a time
    EXPECT_EQ(notifier.lockedMessage(), QStringLiteral("正在结算，请稍候"));

    PosHold hold;
    hold.id = 3;
    const struct {
        const char* name;
        std::function<bool()> change;
    } refused[] = {
        {"add", [&] { return notifier.add(product(3, 100)); }},
        {"set quantity", [&] { return notifier.setQuantity(1, 4); }},
        {"set quantity to 0", [&] { return notifier.setQuantity(1, 0); }},
        {"remove", [&] { return notifier.remove(2); }},
        {"clear", [&] { return notifier.clear(); }},
        {"attach member", [&] { return notifier.attachMember(member(true)); }},
        {"detach member", [&] { return notifier.detachMember(); }},
        {"discount", [&] { return notifier.applyDiscount(DiscountDraft::empty()); }},
        {"resume", [&] {
             return notifier.resumeHold(hold, {CartLine{product(5, 100), 1}},
                                        DiscountDraft::empty(), std::nullopt);
         }},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(c.change()) << c.name;
        EXPECT_EQ(cart(), before) << c.name;
    }
    notifier.selectPayMethod(PayMethod::alipay);
    EXPECT_EQ(cart().payMethod, PayMethod::alipay);

    // The service took the cart: empty and open again, the method kept for the next one.
    notifier.handOver();
    EXPECT_FALSE(notifier.isLocked());
    EXPECT_TRUE(cart().isEmpty());
    EXPECT_EQ(cart().payMethod, PayMethod::alipay);
    EXPECT_TRUE(notifier.add(product(1, 350)));

    // A failed request gives the cart back as it was; a sign-out empties it even locked.
    ASSERT_TRUE(notifier.lockFor(CartLock::hold));
    EXPECT_EQ(notifier.lockedMessage(), QStringLiteral("正在挂单，请稍候"));
    notifier.unlock();
    EXPECT_EQ(linesOf(cart()), (Lines{{1, 1}}));
    ASSERT_TRUE(notifier.lockFor(CartLock::hold));
    notifier.reset();
    EXPECT_TRUE(cart().isEmpty());
    EXPECT_FALSE(notifier.isLocked());
}

TEST(CartState, OrderLabel) {
    CartState cart;
    EXPECT_EQ(cart.orderLabel(), QStringLiteral("新单"));
    cart.holdId = 42;
    EXPECT_EQ(cart.orderLabel(), QStringLiteral("#42"));
    cart.holdLabel = QStringLiteral("张先生");
    EXPECT_EQ(cart.orderLabel(), QStringLiteral("张先生"));
}

TEST(CartState, CopyWith) {
    CartState cart;
    cart.lines = {CartLine{product(1, 100), 2}};
    cart.member = member(true);
    cart.payMethod = PayMethod::wepay;
    cart.holdId = 5;
    cart.holdLabel = QStringLiteral("桌5");
    cart.discount = DiscountDraft{DiscountLines{}, amount("1"), RoundOffMode::none};

    EXPECT_EQ(cart.copyWith({}), cart);

    const CartState noMember = cart.copyWith({.member = member(false), .clearMember = true});
    EXPECT_EQ(noMember.member, std::nullopt);
    EXPECT_EQ(noMember.holdId, 5);

    const CartState noHold = cart.copyWith({.clearHold = true});
    EXPECT_EQ(noHold.holdId, std::nullopt);
    EXPECT_EQ(noHold.holdLabel, std::nullopt);
    EXPECT_EQ(noHold.member, cart.member);

    const CartState replaced = cart.copyWith({.lines = std::vector<CartLine>{},
                                              .member = member(false),
                                              .payMethod = PayMethod::cash,
                                              .discount = DiscountDraft::empty()});
    EXPECT_TRUE(replaced.isEmpty());
    EXPECT_FALSE(replaced.member->isActiveMember);
    EXPECT_EQ(replaced.payMethod, PayMethod::cash);
    EXPECT_TRUE(replaced.discount.isEmpty());
    EXPECT_EQ(replaced.holdLabel, QStringLiteral("桌5"));
}

TEST(CartLine, PricesAndCopy) {
    const CartLine line{product(1, 1000, 800), 3};
    EXPECT_EQ(line.unitPriceFor(true), Money(800));
    EXPECT_EQ(line.unitPriceFor(false), Money(1000));
    EXPECT_EQ(line.lineTotalFor(true), Money(2400));
    EXPECT_EQ(line.copyWith(5).quantity, 5);
    EXPECT_EQ(line.copyWith(5).product, line.product);
}

}  // namespace
