/*
 * Holds the cart on the service and puts a held order back into the cart. of() keeps one HoldFlow
 * per AppScope as a direct child of the scope's attachments object. _holdCart locks the cart for
 * holding, sends the hold through a MoneyCall keyed by the request body, then hands the cart over
 * and refreshes the holds list. _resumeCart may hold the current cart first, then opens the hold
 * box, rebuilds lines against the catalog, replaces the cart and refreshes the member's details
 * afterwards. _holding, announced by holdingChanged, is true only while a hold request is in
 * progress.
 */
#include "features/holds/hold_flow.h"

#include "core/api/api_exception.h"
#include "data/repositories/member_repository.h"
#include "data/repositories/pos_hold_repository.h"
#include "features/common/confirm_dialog.h"
#include "features/common/flow_context.h"
#include "features/holds/holds_sheet.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/cart_orders.h"
#include "state/catalog_provider.h"
#include "state/holds_provider.h"

HoldFlow& HoldFlow::of(AppScope& scope) {
    QObject& attached = scope.attachments();
    // Only direct children are searched, and any HoldFlow found there is reused. Otherwise one is
    // created, owned by the attachments object.
    if (auto* flow = attached.findChild<HoldFlow*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *flow;
    }
    return *new HoldFlow(scope, &attached);
}

HoldFlow::HoldFlow(AppScope& scope, QObject* parent) : QObject(parent), _scope(scope) {}

void HoldFlow::_setHolding(bool holding) {
    // holdingChanged fires only on a real change, not on a repeated value.
    if (_holding != holding) {
        _holding = holding;
        emit holdingChanged();
    }
}

QCoro::Task<bool> HoldFlow::_holdCart(QWidget* origin) {
    const CartState cart = _scope.cartProvider().value();
    // An empty cart, a hold already running, or a cart that cannot be locked returns false with no
    // toast.
    if (cart.isEmpty() || _holding || !_scope.cartNotifier().lockFor(CartLock::hold)) {
        co_return false;
    }
    // Liveness follows this flow. FlowContext carries the asking widget for toasts and checks on
    // that widget.
    const Liveness liveness(this);
    const FlowContext context(origin);
    _setHolding(true);
    PosHoldRepository repository(_scope.api());
    std::optional<qint64> memberId;
    if (cart.member) {
        memberId = cart.member->id;
    }
    // The same cart contents give the same body, and _holds.send uses the body as its key, so a
    // retry after a lost answer reuses the first request key.
    const nlohmann::ordered_json body = PosHoldRepository::createBody(
        checkoutLinesOf(cart), cart.discount.order, cart.discount.roundOff, memberId);
    const MoneyCall<nlohmann::ordered_json>::Sending<PosHold> sending =
        [repository, body](QByteArray key) mutable {
            return repository.create(body, std::move(key));
        };
    MoneyAnswer<PosHold> answer = co_await _holds.send(body, sending);
    if (!liveness) {
        co_return false;
    }
    if (!answer.done()) {
        // The lock taken above is released on every path where the hold did not complete.
        _scope.cartNotifier().unlock();
        _setHolding(false);
        if (answer.unknown()) {
            // The hold may be in the box already; holding again sends the same key, so the
            // service answers with that hold instead of parking the goods twice.
            _scope.holdsProvider().invalidate();
            context.toast(QStringLiteral("挂单结果未知，请重试或到取单列表核对"));
        } else {
            context.toast(QStringLiteral("挂单失败：%1").arg(answer.failure));
        }
        co_return false;
    }
    const PosHold& held = *answer.value;
    if (cart.holdId) {
        // The cart came from a hold: the new one replaces it. If the old one cannot be
        // removed it simply stays in the box.
        try {
            // Any ApiException from removing the old hold is ignored, and the new hold still
            // counts as done.
            co_await repository.cancel(*cart.holdId);
        } catch (const ApiException&) {
        }
        if (!liveness) {
            co_return true;
        }
    }
    // The goods are in the hold box now; they must not stay in the cart as well, whether or
    // not the screen that asked is still there.
    _scope.cartNotifier().handOver();
    emit cartReplaced();
    _scope.holdsProvider().invalidate();
    context.toast(QStringLiteral("已挂单 %1").arg(held.label()));
    _setHolding(false);
    co_return true;
}

QCoro::Task<> HoldFlow::_resumeCart(QWidget* origin) {
    // The cart is read only after the lock check, so a locked cart is refused before any dialog
    // opens.
    const Liveness liveness(this);
    const FlowContext context(origin);
    const CartState cart = _scope.cartProvider().value();
    if (_scope.cartNotifier().isLocked()) {
        context.toast(_scope.cartNotifier().lockedMessage());
        co_return;
    }
    if (cart.isNotEmpty()) {
        const bool holdFirst = co_await showConfirmDialog(
            origin, QStringLiteral("取单"),
            QStringLiteral("当前购物车有 %1 件商品，取单会替换它们。\n"
                           "是否先把车上的商品挂单，再取出目标单？")
                .arg(cart.totalQuantity()),
            QStringLiteral("挂起并取单"));
        // The flow stops if the flow or the asking widget is gone, or if the cashier declines
        // holding first, which means the cart is never replaced without being held.
        if (!liveness || !holdFirst || !context.originAlive()) {
            co_return;
        }
        const bool held = co_await _holdCart(origin);
        if (!liveness || !held || !context.originAlive()) {
            co_return;  // the hold failed and said so
        }
    }
    // An empty result means the box closed without a hold chosen.
    const std::optional<PosHold> hold = co_await _openHoldBox(origin);
    if (!liveness || !hold) {
        co_return;
    }
    std::vector<CartLine> lines = _linesFromHold(*hold);
    if (lines.empty()) {
        context.toast(QStringLiteral("该挂单没有可恢复的商品"));
        co_return;
    }
    // resumeHold returns false when the cart cannot be replaced, and the toast then shows the lock
    // message.
    if (!_scope.cartNotifier().resumeHold(*hold, std::move(lines), hold->discountDraft(),
                                          _memberFromHold(*hold))) {
        context.toast(_scope.cartNotifier().lockedMessage());
        co_return;
    }
    emit cartReplaced();
    context.toast(QStringLiteral("已取单 %1").arg(hold->label()));
    // Awaited last, so the cart and the toast are already in place while the member is fetched.
    co_await _hydrateMember(hold->userWeixinId);
}

std::vector<CartLine> HoldFlow::_linesFromHold(const PosHold& hold) const {
    const auto& catalog = _scope.catalogProvider().state();
    // When the catalog has no value, an empty product list is passed. The static keeps the
    // reference valid.
    static const std::vector<MallProduct> none;
    return linesFromHold(hold, catalog.hasValue() ? catalog.value()->products : none);
}

std::optional<Member> HoldFlow::_memberFromHold(const PosHold& hold) {
    return memberFromHold(hold);
}

QCoro::Task<> HoldFlow::_hydrateMember(std::optional<qint64> memberId) {
    if (!memberId) {
        co_return;
    }
    const Liveness liveness(this);
    std::optional<Member> fresh;
    try {
        // Only ApiException is caught. Other exceptions leave this task.
        fresh = co_await MemberRepository(_scope.api()).fetch(*memberId);
    } catch (const ApiException&) {
        // The placeholder stays; its row keeps saying the balance is being read.
    }
    if (!liveness || !fresh) {
        co_return;
    }
    // The cashier may have picked someone else meanwhile; that choice wins.
    const CartState& cart = _scope.cartProvider().value();
    // The fresh member is applied only if the cart still holds that same member.
    if (!cart.member || cart.member->id != *memberId) {
        co_return;
    }
    _scope.cartNotifier().attachMember(*fresh);
}

QCoro::Task<std::optional<PosHold>> HoldFlow::_openHoldBox(QWidget* context) {
    // A set holdBox replaces the holds sheet.
    if (holdBox) {
        co_return co_await holdBox(context);
    }
    co_return co_await showHoldsSheet(context, _scope.api(), _scope.holdsProvider());
}
