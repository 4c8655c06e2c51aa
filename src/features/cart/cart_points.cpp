/*
 * Keeps one pane's points state: the points used and the shop's reckoning. Each is changed only
 * through methods that emit changed(), so the pane can redraw. probe() and pick() are coroutines
 * that check a Liveness guard after each await, so a result that arrives after the pane has closed
 * is dropped.
 */
#include "features/cart/cart_points.h"

#include "core/api/api_exception.h"
#include "core/navigation/overlay_host.h"
#include "data/repositories/pos_points_repository.h"
#include "features/common/async_kit.h"
#include "features/members/points_sheet.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/cart_state.h"

#include <QWidget>

#include <algorithm>

CartPoints::CartPoints(AppScope& scope, QWidget* pane)
    : QObject(pane), _scope(scope), _pane(pane) {
    setObjectName(QStringLiteral("cartPoints"));
}

void CartPoints::setUsed(qint64 points) {
    _used = points;
    emit changed();
}

void CartPoints::setPreview(const PosPointsPreview& preview) {
    _preview = preview;
    emit changed();
}

void CartPoints::forgetMember() {
    _used = 0;
    _preview.reset();
    emit changed();
}

Money CartPoints::deduction() const {
    return pointsDeductionFee(_used, PosPointsPreview::ratioInUse(_preview));
}

// Clamped at zero: a payable of 30.00 with a 50.00 deduction gives 0, not -20.00.
Money CartPoints::finalPayable(Money payable) const {
    return std::max(payable - deduction(), Money(0));
}

QCoro::Task<> CartPoints::probe(std::optional<qint64> memberId) {
    const Liveness liveness(this);
    std::optional<PosPointsPreview> preview;
    try {
        preview = co_await PosPointsRepository(_scope.api()).preview(memberId, Money(100));
    } catch (const ApiException&) {
        // Not knowing whether the shop uses points only hides the points entry.
    }
    // A failed request or a closed pane keeps the previous reckoning; nothing is cleared.
    if (!liveness || !preview) {
        co_return;
    }
    _preview = std::move(preview);
    emit changed();
}

QCoro::Task<> CartPoints::pick() {
    const Liveness liveness(this);
    const CartState cart = _scope.cartProvider().value();
    if (!cart.member) {
        if (OverlayHost* host = OverlayHost::of(_pane)) {
            host->showToast(QStringLiteral("请先选择会员"));
        }
        co_return;
    }
    // The member check comes first, so an empty cart with no member still gets the hint toast.
    if (cart.isEmpty()) {
        co_return;
    }
    const std::optional<qint64> points = co_await showPointsSheet(
        _pane, _scope.api(), _used, cart.member->id, cart.payableFee());
    // A dismissed sheet keeps the points already used.
    if (!liveness || !points) {
        co_return;
    }
    setUsed(*points);
}
