/*
 * Runs the recharge and member-card flows from the function menu. If the cart holds a member, the
 * flow asks who the money is for, opens the matching sheet, shows a toast with the result, then
 * re-reads the member so the cart shows the new balance or card. After each await, the flow checks
 * that the calling widget still exists and is visible. It stops quietly when the widget is gone or
 * the cashier backs out.
 */
#include "features/members/member_flows.h"

#include "core/api/api_exception.h"
#include "core/navigation/overlay_host.h"
#include "data/repositories/member_repository.h"
#include "features/common/confirm_dialog.h"
#include "features/members/member_card_sheet.h"
#include "features/members/recharge_sheet.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/cart_provider.h"

#include <QPointer>
#include <QWidget>

namespace {

// Whom the cashier means when the cart holds a member: that member, a new customer (none),
// or nobody (the question was dismissed).
struct Whom {
    // False only when the cashier dismissed the question, and then the flow stops.
    bool chosen = false;
    std::optional<Member> member;
};

// The cart's member is taken as a copy: the cart may change while the question is open, and
// the answer is about the member the question named.
QCoro::Task<Whom> askWhom(QWidget* context, std::optional<Member> cartMember, QString title,
                          QString verb) {
    // With no member on the cart there is nothing to ask, so the sale is for a new customer.
    if (!cartMember) {
        co_return Whom{true, std::nullopt};
    }
    const QString name = cartMember->displayName();
    QCoro::Task<std::optional<bool>> asking = showChoiceDialog(
        context, title, QStringLiteral("当前订单关联的是 %1。").arg(name),
        QStringLiteral("给 %1 %2").arg(name, verb), QStringLiteral("给新顾客%1").arg(verb));
    // The dialog answers none when dismissed, true for the cart's member and false for a new
    // customer.
    const std::optional<bool> forMember = co_await std::move(asking);
    if (!forMember) {
        co_return Whom{};
    }
    co_return Whom{true, *forMember ? cartMember : std::nullopt};
}

// If the widget was deleted while awaiting, the QPointer is null; if it was hidden, it is not
// visible. Either way it counts as gone, so nothing more is shown over it.
bool stillShown(const QPointer<QWidget>& context) {
    return context && context->isVisible();
}

void toast(QWidget* context, const QString& text) {
    if (OverlayHost* host = OverlayHost::of(context)) {
        host->showToast(text);
    }
}

}  // namespace

QCoro::Task<std::optional<Member>> rereadCartMember(AppScope& scope, qint64 memberId) {
    std::optional<Member> fresh;
    try {
        fresh = co_await MemberRepository(scope.api()).fetch(memberId);
    } catch (const ApiException&) {
        co_return std::nullopt;
    }
    // The cart is read after the fetch returns, so a member the cashier swapped in meanwhile is
    // not overwritten with this record. A failed fetch leaves the cart as it was.
    const std::optional<Member>& onCart = scope.cartProvider().value().member;
    if (onCart && onCart->id == memberId) {
        scope.cartNotifier().attachMember(*fresh);
    }
    co_return fresh;
}

QString rechargeDoneText(const std::optional<Member>& fresh) {
    return fresh ? QStringLiteral("充值成功，当前余额 %1").arg(fresh->availableBalance.display())
                 : QStringLiteral("充值成功");
}

QCoro::Task<> runRechargeFlow(QWidget* context, AppScope& scope, CollectionPollerOptions options) {
    QPointer<QWidget> guard(context);
    QCoro::Task<Whom> asking = askWhom(context, scope.cartProvider().value().member,
                                       QStringLiteral("给谁充值？"), QStringLiteral("充值"));
    const Whom whom = co_await std::move(asking);
    if (!whom.chosen || !stillShown(guard)) {
        co_return;
    }
    QCoro::Task<bool> showing = showRechargeSheet(context, scope.api(), whom.member, options);
    const bool done = co_await std::move(showing);
    if (!done || !stillShown(guard)) {
        co_return;
    }
    // A new customer has no cart record to refresh, so only the plain message is shown.
    if (!whom.member) {
        toast(context, QStringLiteral("充值成功"));
        co_return;
    }
    // The balance in the toast comes from this re-read; when the read fails, the toast leaves out
    // the amount.
    const std::optional<Member> fresh = co_await rereadCartMember(scope, whom.member->id);
    if (stillShown(guard)) {
        toast(context, rechargeDoneText(fresh));
    }
}

QCoro::Task<> runMemberCardFlow(QWidget* context, AppScope& scope,
                                CollectionPollerOptions options) {
    QPointer<QWidget> guard(context);
    QCoro::Task<Whom> asking = askWhom(context, scope.cartProvider().value().member,
                                       QStringLiteral("给谁办卡？"), QStringLiteral("办卡"));
    const Whom whom = co_await std::move(asking);
    if (!whom.chosen || !stillShown(guard)) {
        co_return;
    }
    QCoro::Task<bool> showing = showMemberCardSheet(context, scope.api(), whom.member, options);
    const bool done = co_await std::move(showing);
    if (!done || !stillShown(guard)) {
        co_return;
    }
    // The success toast comes before the re-read; the re-read's result only refreshes the cart and
    // is never shown.
    toast(context, QStringLiteral("办卡成功"));
    if (whom.member) {
        co_await rereadCartMember(scope, whom.member->id);
    }
}
