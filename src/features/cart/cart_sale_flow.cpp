/*
 * Turns a pane's actions into changes to the shared cart. Method choice, clearing and discounts go
 * straight to the cart notifier. Checkout, hold and resume are handed to the scope's CheckoutFlow
 * and HoldFlow, with this pane as the host for their sheets. The constructor wires those flows'
 * signals back to this pane's CartSelection and CartPoints, and re-emits their busy changes as
 * changed(). Coroutines recheck a Liveness guard after each await.
 */
#include "features/cart/cart_sale_flow.h"

#include "core/navigation/overlay_host.h"
#include "features/cart/cart_points.h"
#include "features/cart/cart_selection.h"
#include "features/cart/discount_sheet.h"
#include "features/checkout/checkout_flow.h"
#include "features/common/async_kit.h"
#include "features/common/confirm_dialog.h"
#include "features/holds/hold_flow.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/cart_state.h"
#include "state/shop_features_provider.h"

#include <QWidget>

namespace {

// Drops the toast when no overlay host is found above the pane.
void toast(QWidget* pane, const QString& message) {
    if (OverlayHost* host = OverlayHost::of(pane)) {
        host->showToast(message);
    }
}

}  // namespace

CartSaleFlow::CartSaleFlow(AppScope& scope, QWidget* pane, CartSelection& selection,
                           CartPoints& points)
    : QObject(pane), _scope(scope), _pane(pane), _selection(selection), _points(points) {
    setObjectName(QStringLiteral("cartSaleFlow"));
    // Looked up once: the state they carry is read on every scan.
    _checkoutFlow = &CheckoutFlow::of(_scope);
    _holdFlow = &HoldFlow::of(_scope);
    CheckoutFlow& checkout = *_checkoutFlow;
    connect(&checkout, &CheckoutFlow::checkingOutChanged, this, &CartSaleFlow::changed);
    // The service took the order: the ticks and points were for that sale.
    connect(&checkout, &CheckoutFlow::orderPlaced, this, [this] {
        _selection.clear();
        _points.setUsed(0);
    });
    // After this, deduction() uses the ratio the checkout received.
    connect(&checkout, &CheckoutFlow::pointsPreviewed, this,
            [this](const PosPointsPreview& preview) { _points.setPreview(preview); });
    connect(&checkout, &CheckoutFlow::voiceUnavailable, this,
            &CartSaleFlow::_warnVoiceUnavailable);
    HoldFlow& holds = *_holdFlow;
    connect(&holds, &HoldFlow::holdingChanged, this, &CartSaleFlow::changed);
    // A swapped cart drops the old ticks; the points used are left as they are.
    connect(&holds, &HoldFlow::cartReplaced, this, [this] { _selection.clear(); });
}

bool CartSaleFlow::isCheckingOut() const {
    // QPointer reads null once a flow is gone, so these report false then.
    return _checkoutFlow && _checkoutFlow->isCheckingOut();
}

bool CartSaleFlow::isHolding() const {
    return _holdFlow && _holdFlow->isHolding();
}

// Checks run in order: member, mall member, known balance, then amount. An available balance of
// 80.00 against a payable of 95.00 is refused with both figures; equal amounts pass.
std::optional<QString> CartSaleFlow::balanceBlockReason(const CartState& cart) {
    if (!cart.member) {
        return QStringLiteral("请先选择会员，再用余额收款");
    }
    const Member& member = *cart.member;
    if (!member.isMallMember) {
        return QStringLiteral("%1 不是商城会员，无法用余额收款").arg(member.displayName());
    }
    if (!member.balanceKnown) {
        return QStringLiteral("会员余额还没读到，请重新选择会员");
    }
    const Money payable = cart.payableFee();
    if (member.availableBalance >= payable) {
        return std::nullopt;
    }
    return QStringLiteral("会员余额不足（可用 ¥%1，需 ¥%2）")
        .arg(member.availableBalance.yuan(), payable.yuan());
}

void CartSaleFlow::selectPayMethod(PayMethod method) {
    if (method == PayMethod::moneybag) {
        // Only the balance is checked, against the cart as it is when chosen; other methods are
        // taken at once.
        if (const auto reason = balanceBlockReason(_scope.cartProvider().value())) {
            toast(_pane, *reason);
            return;
        }
    }
    _scope.cartNotifier().selectPayMethod(method);
}

QCoro::Task<> CartSaleFlow::applyDefaultPayMethod() {
    const Liveness liveness(this);
    const ShopFeatures features = co_await _scope.shopFeaturesProvider().future();
    if (!liveness) {
        co_return;
    }
    // A cart in progress keeps its method; only a pane made over an empty cart applies it.
    if (_scope.cartProvider().value().isNotEmpty()) {
        co_return;
    }
    // Cash is the fallback when no method's code matches the shop's; the first match in values()
    // order wins.
    PayMethod chosen = PayMethod::cash;
    for (const PayMethod::Value method : PayMethod::values()) {
        if (PayMethod(method).code() == features.posDefaultPaymentMethod) {
            chosen = method;
            break;
        }
    }
    _scope.cartNotifier().selectPayMethod(chosen);
}

QCoro::Task<> CartSaleFlow::clear() {
    const Liveness liveness(this);
    const CartState cart = _scope.cartProvider().value();
    // Only a cart taken from a hold asks first; any other cart is cleared at once.
    if (cart.holdId) {
        const bool confirmed = co_await showConfirmDialog(
            _pane, QStringLiteral("清空购物车"),
            QStringLiteral("这车货来自挂单 %1。清空不会丢货——挂单仍在挂单箱里，可重新取单。")
                .arg(cart.orderLabel()),
            QStringLiteral("清空"));
        if (!confirmed || !liveness) {
            co_return;
        }
    }
    _selection.clear();
    _scope.cartNotifier().clear();
}

QCoro::Task<> CartSaleFlow::openDiscount() {
    const Liveness liveness(this);
    const CartState cart = _scope.cartProvider().value();
    if (cart.isEmpty()) {
        co_return;
    }
    const bool member = cart.memberPricing();
    std::vector<DiscountLineInput> inputs;
    inputs.reserve(cart.lines.size());
    for (const CartLine& line : cart.lines) {
        DiscountLineInput input;
        input.productId = line.product.id;
        input.name = line.product.name;
        // Unit prices follow the cart's member pricing and are passed in fen; a line already
        // discounted opens with that discount.
        input.unitPrice = line.unitPriceFor(member).fen();
        input.quantity = line.quantity;
        if (const AppliedDiscount* discount = cart.discount.lines.find(line.product.id)) {
            input.discount = *discount;
        }
        inputs.push_back(std::move(input));
    }
    const std::optional<DiscountDraft> draft = co_await showDiscountSheet(
        _pane, cart.discount, std::move(inputs), _selection.onCart(cart));
    if (!liveness || !draft) {
        co_return;
    }
    _scope.cartNotifier().applyDiscount(*draft);
}

QCoro::Task<> CartSaleFlow::checkout() {
    // The checkout gets the points used and the payable after points: a payable of 100.00 with a
    // 10.00 deduction hands over 90.00.
    const Money payable = _scope.cartProvider().value().payableFee();
    return _checkoutFlow->_checkout(_pane, _points.used(), _points.finalPayable(payable));
}

QCoro::Task<> CartSaleFlow::hold() {
    co_await _holdFlow->_holdCart(_pane);
}

QCoro::Task<> CartSaleFlow::resume() {
    return _holdFlow->_resumeCart(_pane);
}

void CartSaleFlow::_warnVoiceUnavailable(const QString& reason) {
    // Warns once per flow, and only while the pane is shown; a warning met while the pane is
    // hidden sets no flag, so a later one can still show.
    if (_voiceWarned || !_pane->isVisible()) {
        return;
    }
    _voiceWarned = true;
    if (OverlayHost* host = OverlayHost::of(_pane)) {
        host->showToast(QStringLiteral("语音播报不可用：%1").arg(reason), std::chrono::seconds(6));
    }
}
