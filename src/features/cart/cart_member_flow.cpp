/*
 * Runs the cart's member steps as coroutines. pick shows the member sheet and puts the chosen
 * member on the cart; recharge shows the recharge sheet, reads the member again and shows the
 * result as a toast. Each step awaits sheets, and a Liveness taken on this object is tested after
 * every await; when it reads false, the coroutine returns without touching its members.
 */
#include "features/cart/cart_member_flow.h"

#include "core/navigation/overlay_host.h"
#include "features/cart/cart_points.h"
#include "features/common/async_kit.h"
#include "features/common/image_cache.h"
#include "features/members/member_flows.h"
#include "features/members/member_sheet.h"
#include "features/members/recharge_sheet.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"

#include <QWidget>

CartMemberFlow::CartMemberFlow(AppScope& scope, QWidget* pane, CartPoints& points)
    : QObject(pane), _scope(scope), _pane(pane), _points(points) {
    setObjectName(QStringLiteral("cartMemberFlow"));
}

QCoro::Task<> CartMemberFlow::pick() {
    const Liveness liveness(this);
    const std::optional<Member> member =
        co_await showMemberSheet(_pane, _scope.api(), &ImageCache::of(_scope));
    if (!liveness || !member) {
        co_return;
    }
    _scope.cartNotifier().attachMember(*member);
    // Points chosen for the previous member are dropped before the new member's points are probed.
    _points.forgetMember();
    _points.probe(member->id);
}

QCoro::Task<> CartMemberFlow::recharge(Member member) {
    const Liveness liveness(this);
    AppScope& scope = _scope;
    const bool done = co_await showRechargeSheet(_pane, scope.api(), member);
    if (!liveness || !done) {
        co_return;
    }
    const std::optional<Member> fresh = co_await rereadCartMember(scope, member.id);
    if (!liveness) {
        co_return;
    }
    // No toast is shown if the pane has no overlay host. rechargeDoneText receives the reread
    // result even when that result is empty.
    if (OverlayHost* host = OverlayHost::of(_pane)) {
        host->showToast(rechargeDoneText(fresh));
    }
}
