/*
 * Fuzzes the checkout total. For a seeded number of random carts, it builds lines, a member, line
 * and order discounts, rounding, held-and-resumed states and points through the terminal's own
 * CartNotifier and repositories. It then works out the amount the cart pane would show and checks
 * out against a fresh simulator, requiring the order's total to match it to the fen. SetUp starts
 * the simulator in a temporary directory and logs in as admin, and the test opens a shift because
 * every cart is paid in cash. Every random choice comes from one mt19937_64 seeded from the
 * environment or a default, so a failure replays exactly, and describe prints the failing cart.
 */
#include "core/api/api_exception.h"
#include "data/models/pos_points.h"
#include "data/repositories/member_repository.h"
#include "data/repositories/pos_hold_repository.h"
#include "data/repositories/pos_points_repository.h"
#include "data/repositories/pos_repository.h"
#include "data/repositories/pos_shift_repository.h"
#include "sim_server.h"
#include "state/async_holder.h"
#include "state/cart_notifier.h"
#include "state/cart_orders.h"
#include "state/cart_state.h"
#include "state/catalog_provider.h"
#include "state/session_notifier.h"
#include "support/app_harness.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using testsupport::AppHarness;
using testsupport::await;

namespace {

// MALLPOS_AGREEMENT_SEED replays a failure; MALLPOS_AGREEMENT_CARTS runs more carts.
constexpr std::uint64_t kDefaultSeed = 20250307;
// Used when MALLPOS_AGREEMENT_CARTS is not set.
constexpr int kDefaultCarts = 40;

constexpr const char* kAdminPassword = "Agree-Owner-5150";

// Members of shop 1: three active ones with member prices and 芳芳, whose level has expired.
constexpr qint64 kMembers[] = {1, 2, 3, 6};
// Must be one of kMembers. The test's first check asserts that this member, and only this one, is
// not active.
constexpr qint64 kExpiredMember = 3;

// An unset or empty variable gives the fallback. Otherwise strtoull reads base-10 digits, so text
// that does not start with a digit gives 0, which for the cart count means no rounds.
std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    return std::strtoull(text, nullptr, 10);
}

std::string text(const QString& value) {
    return value.toStdString();
}

// Everything needed to rebuild a failing cart by hand.
std::string describe(const CartState& cart, qint64 usedPoints, qint64 sentPoints,
                     const std::vector<std::string>& holdSteps) {
    // Covers each line with its unit price under the cart's member pricing, both list prices and
    // any line discount. It then adds the member, the order discount, rounding, the chosen and
    // sent points, the hold and its steps, and the payable amount.
    std::ostringstream out;
    out << "lines:";
    for (const CartLine& line : cart.lines) {
        out << "\n  #" << line.product.id << " " << text(line.product.name) << " × "
            << line.quantity << " at " << text(line.unitPriceFor(cart.memberPricing()).yuan())
            << " (sales " << text(line.product.salesPrice.yuan()) << ", member "
            << (line.product.memberPrice ? text(line.product.memberPrice->yuan()) : "none") << ")";
        if (const AppliedDiscount* discount = cart.discount.lines.find(line.product.id)) {
            out << " line discount " << text(discount->kind.code()) << " " << text(discount->value);
        }
    }
    out << "\nmember: ";
    if (cart.member) {
        out << cart.member->id << (cart.member->isActiveMember ? " (active)" : " (not active)");
    } else {
        out << "none";
    }
    out << "\norder discount: ";
    if (cart.discount.order) {
        out << text(cart.discount.order->kind.code()) << " " << text(cart.discount.order->value);
    } else {
        out << "none";
    }
    out << "\nrounding: " << text(cart.discount.roundOff.label());
    out << "\npoints chosen " << usedPoints << ", sent " << sentPoints;
    out << "\nhold: " << (cart.holdId ? std::to_string(*cart.holdId) : std::string("none"));
    for (const std::string& step : holdSteps) {
        out << "\n  " << step;
    }
    out << "\npayable " << text(cart.payableFee().yuan());
    return out.str();
}

// Random carts built through the terminal's own cart code, held and resumed through its own
// hold code, and checked out with what the cart pane sends: the order's total is what the
// pane showed on its checkout button, to the fen.
class CartTotalAgreementTest : public ::testing::Test {
protected:
    // The server is started before the harness is built, because the harness needs the server's
    // base URL. The admin login is asserted since every later call goes through that session.
    void SetUp() override {
        ASSERT_TRUE(dataDir.isValid());
        sim::SimOptions options{.port = 0, .dataDir = dataDir.path().toStdString()};
        options.adminPassword = kAdminPassword;
        server = std::make_unique<sim::SimServer>(options);
        server->start();
        app = std::make_unique<AppHarness>(QString::fromStdString(server->baseUrl()));
        await(app->scope->sessionNotifier().login(QStringLiteral("admin"),
                                                  QString::fromLatin1(kAdminPassword)));
        ASSERT_TRUE(app->scope->sessionProvider().value().admin.has_value());
    }

    AppScope& scope() { return *app->scope; }

    // Cash is taken only in a running shift.
    void openTill() { await(PosShiftRepository(scope().api()).open(QString(), Money(0))); }

    // The cart is changed only through the notifier and read only through the provider, the same
    // paths the cart pane uses.
    CartNotifier& notifier() { return scope().cartNotifier(); }
    const CartState& cart() { return scope().cartProvider().value(); }

    // The catalogue as it is now, stock included: a cart never asks for more than there is.
    std::vector<MallProduct> reloadCatalogue() {
        // The cached catalogue is invalidated first, so stock already sold by earlier checkouts is
        // reflected.
        scope().catalogProvider().invalidate();
        return await(scope().catalogProvider().future()).products;
    }

    template <typename T>
    T pick(const std::vector<T>& from) {
        // Draws a uniform index in 0..size−1 from the shared generator.
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    }
    qint64 between(qint64 low, qint64 high) {
        return std::uniform_int_distribution<qint64>(low, high)(random);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(random); }

    // How many units of a product the shop can still sell; no limit when it does not count.
    static qint64 available(const MallProduct& product) {
        // A product with no stock figure is treated as having 1000 units.
        return product.stock ? qint64(*product.stock) : 1000;
    }

    qint64 quantityFor(const MallProduct& product) {
        // A draw of 1 to 4 capped by stock. For example, a draw of 4 against a stock of 2 gives 2.
        return std::min<qint64>(between(1, 4), available(product));
    }

    void addRandomLines(const std::vector<MallProduct>& catalogue, int count) {
        std::vector<MallProduct> sellable;
        for (const MallProduct& product : catalogue) {
            // Products already in the cart are skipped, so adding always makes new lines instead
            // of raising quantities.
            if (available(product) >= 1 && !cart().productIds().contains(product.id)) {
                sellable.push_back(product);
            }
        }
        std::shuffle(sellable.begin(), sellable.end(), random);
        // Adds at most count lines, fewer when fewer products qualify. Each line's quantity is set
        // right after it is added.
        for (int i = 0; i < count && i < int(sellable.size()); ++i) {
            notifier().add(sellable[std::size_t(i)]);
            notifier().setQuantity(sellable[std::size_t(i)].id,
                                   quantityFor(sellable[std::size_t(i)]));
        }
    }

    AppliedDiscount randomDiscount(bool wholeOrder) {
        if (chance(0.5)) {
            // The share paid in percent, whole or with one decimal, 0 and 100 included.
            const qint64 tenths = between(0, 1000);
            // For example, tenths = 437 gives "43" as a whole number (integer division) or "43.7"
            // with one decimal. 0 and 1000 give 0 and 100 percent.
            const QString value = chance(0.5) ? QString::number(tenths / 10)
                                              : QString::number(double(tenths) / 10.0, 'f', 1);
            return {DiscountKind::percent, value};
        }
        // Yuan off; now and then more than the line or the order is worth.
        const qint64 fen = wholeOrder ? between(1, 3000) : between(1, 1500);
        return {DiscountKind::amount, Money(fen).yuan()};
    }

    void applyRandomDiscounts() {
        // A fresh draft, so applying it replaces every discount and rounding the cart had before.
        DiscountDraft draft;
        for (const CartLine& line : cart().lines) {
            if (chance(0.3)) {
                draft.lines.insert(line.product.id, randomDiscount(false));
            }
        }
        if (chance(0.4)) {
            draft.order = randomDiscount(true);
        }
        draft.roundOff = pick(
            std::vector<RoundOffMode>{RoundOffMode::none, RoundOffMode::jiao, RoundOffMode::yuan});
        notifier().applyDiscount(draft);
    }

    Member fetchMember(qint64 id) { return await(MemberRepository(scope().api()).fetch(id)); }

    // The cart pane's hold, then its resume from the hold box: the hold is read back, its
    // lines and member rebuilt, and the member read again from the service.
    void holdAndResume(const std::vector<MallProduct>& catalogue, std::vector<std::string>& steps) {
        // The cart is copied first because clear() below replaces the live state.
        PosHoldRepository holds(scope().api());
        const CartState before = cart();
        std::optional<qint64> memberId;
        if (before.member) {
            memberId = before.member->id;
        }
        // Each hold uses a new idempotency key, so a second hold of the same cart is a new
        // request.
        const PosHold created = await(holds.create(
            PosHoldRepository::createBody(checkoutLinesOf(before), before.discount.order,
                                          before.discount.roundOff, memberId),
            ApiClient::newIdempotencyKey()));
        // A cart that was itself resumed from a hold has that earlier hold cancelled once the new
        // one exists.
        if (before.holdId) {
            await(holds.cancel(*before.holdId));
        }
        notifier().clear();
        // The hold is read back from the service. The cart is rebuilt from what was stored, not
        // from the copy.
        const PosHold hold = await(holds.detail(created.id));
        steps.push_back("held as " + std::to_string(hold.id) + " at " + text(hold.totalFee.yuan()) +
                        ", items:");
        for (const PosHoldItem& item : hold.items) {
            steps.push_back("  #" + std::to_string(item.mallProductId) + " fee " +
                            text(item.fee.yuan()) + " × " + text(QString::number(item.quantity)));
        }
        // Lines are rebuilt against the catalogue and the discount draft is rebuilt from the hold,
        // with the member taken as the hold recorded it.
        notifier().resumeHold(hold, linesFromHold(hold, catalogue), hold.discountDraft(),
                              memberFromHold(hold));
        if (hold.userWeixinId) {
            // The member is fetched again but reattached only if the resumed cart still carries
            // that same member.
            const Member fresh = fetchMember(*hold.userWeixinId);
            if (cart().member && cart().member->id == *hold.userWeixinId) {
                notifier().attachMember(fresh);
            }
        }
    }

    // After resuming the cashier may go on selling: other quantities, more products, another
    // member or none.
    void changeResumedCart(const std::vector<MallProduct>& catalogue,
                           std::vector<std::string>& steps) {
        // Iterates over a copy of the lines, so the loop is not affected when setQuantity changes
        // the cart.
        for (const CartLine& line : std::vector<CartLine>(cart().lines)) {
            if (chance(0.3)) {
                const auto known =
                    std::find_if(catalogue.begin(), catalogue.end(),
                                 [&](const MallProduct& p) { return p.id == line.product.id; });
                const qint64 quantity =
                    known != catalogue.end() ? quantityFor(*known) : between(1, 4);
                notifier().setQuantity(line.product.id, quantity);
                steps.push_back("quantity of #" + std::to_string(line.product.id) + " set to " +
                                std::to_string(quantity));
            }
        }
        if (chance(0.4)) {
            const int added = int(between(1, 2));
            addRandomLines(catalogue, added);
            steps.push_back("added " + std::to_string(added) + " line(s)");
        }
        if (chance(0.2)) {
            if (chance(0.5)) {
                notifier().detachMember();
                steps.push_back("member detached");
            } else {
                // The member may be any of kMembers, including the expired one or the one already
                // attached.
                const qint64 id =
                    pick(std::vector<qint64>(std::begin(kMembers), std::end(kMembers)));
                notifier().attachMember(fetchMember(id));
                steps.push_back("member " + std::to_string(id) + " attached");
            }
        }
        if (chance(0.2)) {
            applyRandomDiscounts();
            steps.push_back("discounts replaced");
        }
    }

    // What the points sheet lets the cashier confirm: at most the service's allowance for
    // this amount, and never worth more than the amount due.
    std::pair<qint64, std::optional<PosPointsPreview>> choosePoints() {
        // Points are tried only with a member attached, and then only 60% of the time.
        if (!cart().member || !chance(0.6)) {
            return {0, std::nullopt};
        }
        const PosPointsPreview preview = await(
            PosPointsRepository(scope().api()).preview(cart().member->id, cart().payableFee()));
        // The preview is still returned when points are off or none are allowed, so the pane's
        // ratio is known even when no points are used.
        if (!preview.pointsEnabled || preview.maxDeductionPoints < 1) {
            return {0, preview};
        }
        qint64 points = between(1, preview.maxDeductionPoints);
        // Lowers the draw one point at a time until the points are worth no more than the payable
        // amount, possibly down to 0.
        while (points > 0 &&
               pointsDeductionFee(points, preview.ratioInUse()) > cart().payableFee()) {
            --points;
        }
        return {points, preview};
    }

    // `CheckoutFlow::_alignPoints`: the chosen points checked once more with the service.
    qint64 alignPoints(qint64 usedPoints, std::optional<PosPointsPreview>& preview) {
        // Nothing is sent when no points were chosen, and the preview is left as it was.
        if (usedPoints <= 0) {
            return 0;
        }
        std::optional<qint64> memberId;
        if (cart().member) {
            memberId = cart().member->id;
        }
        try {
            // The preview is replaced by the service's answer for this exact use, and the ratio
            // for the shown amount is read from it.
            preview = await(PosPointsRepository(scope().api())
                                .preview(memberId, cart().payableFee(), usedPoints));
        } catch (const ApiException&) {
            // If the check fails, the chosen points are sent unchanged and the earlier preview is
            // kept.
            return usedPoints;
        }
        return std::min(preview->maxDeductionPoints, usedPoints);
    }

    QTemporaryDir dataDir;
    std::unique_ptr<sim::SimServer> server;
    std::unique_ptr<AppHarness> app;
    // Default-constructed, then reseeded at the start of the test. This one generator drives every
    // random choice.
    std::mt19937_64 random;
};

TEST_F(CartTotalAgreementTest, orderTotalIsWhatTheCartPaneShowed) {
    const std::uint64_t seed = envNumber("MALLPOS_AGREEMENT_SEED", kDefaultSeed);
    const auto carts = int(envNumber("MALLPOS_AGREEMENT_CARTS", kDefaultCarts));
    random.seed(seed);
    // Attaches the seed to every failure, so a run can be replayed by setting
    // MALLPOS_AGREEMENT_SEED.
    SCOPED_TRACE("seed " + std::to_string(seed) + " (MALLPOS_AGREEMENT_SEED)");

    // The seed's members are what the carts rely on: active ones and one whose level ended.
    for (qint64 id : kMembers) {
        // Asserts the assumptions about the seeded members before any cart depends on them.
        ASSERT_EQ(fetchMember(id).isActiveMember, id != kExpiredMember) << "member " << id;
    }

    openTill();  // the carts are paid in cash
    int held = 0;
    int withPoints = 0;
    int withMember = 0;
    for (int round = 0; round < carts; ++round) {
        SCOPED_TRACE("cart " + std::to_string(round + 1) + " of " + std::to_string(carts));
        // Reloaded every round, because each checkout lowers stock.
        const std::vector<MallProduct> catalogue = reloadCatalogue();
        notifier().clear();
        // Cash is selected after clear() and before any lines, so the checkout below always sends
        // the cash method.
        notifier().selectPayMethod(PayMethod::cash);
        addRandomLines(catalogue, int(between(1, 5)));
        ASSERT_TRUE(cart().isNotEmpty());
        if (chance(0.6)) {
            notifier().attachMember(
                fetchMember(pick(std::vector<qint64>(std::begin(kMembers), std::end(kMembers)))));
        }
        applyRandomDiscounts();

        std::vector<std::string> holdSteps;
        if (chance(0.45)) {
            ++held;
            // A quarter of the held carts are held and resumed twice, which exercises cancelling
            // the earlier hold.
            const int times = chance(0.25) ? 2 : 1;
            for (int i = 0; i < times; ++i) {
                holdAndResume(catalogue, holdSteps);
                // Every resume must leave the cart pointing at its hold, because checkout sends
                // cart().holdId.
                ASSERT_TRUE(cart().holdId.has_value());
                if (chance(0.7)) {
                    changeResumedCart(catalogue, holdSteps);
                }
            }
        }

        auto [usedPoints, preview] = choosePoints();
        const qint64 sentPoints = alignPoints(usedPoints, preview);
        // The amount on the checkout button: payable less what the chosen points are worth
        // at the ratio the pane last heard, never below zero.
        const Money deduction =
            pointsDeductionFee(usedPoints, PosPointsPreview::ratioInUse(preview));
        // For example, a payable of ¥3.00 with points worth ¥5.00 shows ¥0.00, not a negative
        // amount.
        const Money shown = std::max(cart().payableFee() - deduction, Money(0));
        // Built before checkout, because the cart is cleared afterwards.
        const std::string described = describe(cart(), usedPoints, sentPoints, holdSteps);

        std::optional<qint64> memberId;
        if (cart().member) {
            memberId = cart().member->id;
            ++withMember;
        }
        withPoints += sentPoints >= 1 ? 1 : 0;
        PosOrder order;
        try {
            // Sends the hold id, the cart's lines, the order discount, the method code, the sent
            // points (only when at least 1), the rounding mode and the member, as the pane would.
            order = await(
                PosRepository(scope().api())
                    .checkout(cart().holdId, checkoutLinesOf(cart()), cart().discount.order,
                              PayMethod(cart().payMethod).code(),
                              sentPoints >= 1 ? std::optional<qint64>(sentPoints) : std::nullopt,
                              cart().discount.roundOff, memberId));
        } catch (const ApiException& error) {
            // A refused checkout fails the test with the cart's description, so the refusal can be
            // replayed as well.
            FAIL() << "checkout refused: " << text(error.message()) << "\n" << described;
        }
        notifier().clear();
        // Compared in fen, so the total must agree exactly with what the pane showed.
        ASSERT_EQ(order.totalFee.fen(), shown.fen())
            << "the order's total_fee " << text(order.totalFee.yuan()) << ", the pane showed "
            << text(shown.yuan()) << "\n"
            << described;
        // The order must not need further payment.
        EXPECT_FALSE(order.needPay) << described;
    }
    // The mix really reached every path.
    EXPECT_GT(held, 0);
    EXPECT_GT(withMember, 0);
    EXPECT_GT(withPoints, 0);
}

}  // namespace
