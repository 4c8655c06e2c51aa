#include "features/shops/shop_switch_flow.h"

#include "data/repositories/pos_repository.h"
#include "data/repositories/pos_shift_repository.h"
#include "features/common/confirm_dialog.h"
#include "features/shops/shop_picker_sheet.h"
#include "state/app_scope.h"
#include "state/async_holder.h"
#include "state/cart_notifier.h"
#include "state/holds_provider.h"
#include "state/pos_shop_provider.h"
#include "state/session_notifier.h"
#include "state/shop_scope.h"

#include <QPointer>

#include <exception>
#include <optional>
#include <variant>

namespace {

QString currentFailure() {
    return AsyncHolderBase::errorText(std::current_exception());
}

// Shows `message` only while the workspace that asked is there: once it has gone (signed
// out meanwhile) the switch has nobody left to tell.
void tell(const FlowContext& context, const QString& message) {
    if (context.originAlive()) {
        context.toast(message);
    }
}

}  // namespace

ShopSwitchFlow& ShopSwitchFlow::of(AppScope& scope) {
    QObject& attached = scope.attachments();
    if (auto* flow = attached.findChild<ShopSwitchFlow*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *flow;
    }
    return *new ShopSwitchFlow(scope, &attached);
}

ShopSwitchFlow::ShopSwitchFlow(AppScope& scope, QObject* parent) : QObject(parent), _scope(scope) {}

void ShopSwitchFlow::_setBusy(bool busy) {
    if (_busy != busy) {
        _busy = busy;
        emit busyChanged();
    }
}

QCoro::Task<> ShopSwitchFlow::_openShopPicker(QWidget* origin) {
    if (_busy) {
        co_return;
    }
    QPointer<ShopSwitchFlow> self(this);
    const FlowContext context(origin);
    const std::optional<qint64> currentShopId = [&]() -> std::optional<qint64> {
        const auto& admin = _scope.sessionProvider().value().admin;
        return admin ? admin->currentShopId : std::nullopt;
    }();
    _setBusy(true);
    std::optional<ShopPickerChoice> choice;
    try {
        PosRepository repository(_scope.api());
        QList<PosShopOption> shops = co_await repository.shops();
        if (!self) {
            co_return;
        }
        PosSubShopOptions stores = co_await repository.subShops();
        if (!self) {
            co_return;
        }
        if (context.originAlive()) {
            choice = co_await showShopPickerSheet(origin, std::move(shops), currentShopId,
                                                  std::move(stores));
        }
    } catch (...) {
        if (self) {
            tell(context, QStringLiteral("切换失败：%1").arg(currentFailure()));
            _setBusy(false);
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    if (choice && context.originAlive()) {
        if (const auto* shop = std::get_if<ShopPick>(&*choice)) {
            co_await switchShop(context, shop->shop);
        } else {
            const auto& store = std::get<SubShopPick>(*choice);
            co_await switchSubShop(context, store.id, store.name);
        }
    }
    if (self) {
        _setBusy(false);
    }
}

QCoro::Task<> ShopSwitchFlow::switchShop(FlowContext context, PosShopOption shop) {
    CartNotifier& cart = _scope.cartNotifier();
    // The products, prices and member of the cart belong to the shop being left.
    if (_scope.cartProvider().value().isNotEmpty()) {
        tell(context, QStringLiteral("请先结算或挂单当前商品，再切换店铺"));
        co_return;
    }
    // Nothing may join the cart while the shop changes under it.
    if (!cart.lockFor(CartLock::shopSwitch)) {
        tell(context, cart.lockedMessage());
        co_return;
    }
    QPointer<ShopSwitchFlow> self(this);
    // The switch belongs to the sign-in that asked for it. Once that has ended, its answer
    // says nothing about the next one's shop: it may neither empty the next cart, nor hold
    // its checkout, nor unlock what the next one locked.
    const quint64 signIn = _scope.sessionProvider().value().signIn;
    const auto sameSession = [this, signIn] {
        const SessionState& session = _scope.sessionProvider().value();
        return session.admin.has_value() && session.signIn == signIn;
    };
    bool switched = false;
    std::optional<QString> failure;
    try {
        PosRepository repository(_scope.api());
        co_await repository.switchShop(shop.id);
        if (!self || !sameSession()) {
            co_return;
        }
        switched = true;
        // Drops the cart's member, hold and points with the catalogue, lists and holds of the
        // old shop, at once: the profile that names the new shop may be slow or fail.
        _scope.shopScope().shopSwitched(signIn, shop.id);
        co_await _scope.sessionNotifier().refreshAdminInfo();
    } catch (...) {
        failure = currentFailure();
    }
    if (!self || !sameSession()) {
        co_return;
    }
    if (cart.lock() == CartLock::shopSwitch) {
        cart.unlock();
    }
    if (!failure) {
        tell(context, QStringLiteral("已切换到 %1").arg(shop.name));
    } else if (switched) {
        // The shop scope keeps reading the profile and refuses checkout until it has.
        tell(context, QStringLiteral("已切换店铺，但账号信息刷新失败：%1").arg(*failure));
    } else {
        tell(context, QStringLiteral("切换店铺失败：%1").arg(*failure));
        // The answer may have been lost after the service switched: the profile says which
        // shop the service works for, and the shop scope follows it.
        try {
            co_await _scope.sessionNotifier().refreshAdminInfo();
        } catch (...) {
        }
    }
}

QCoro::Task<> ShopSwitchFlow::switchSubShop(FlowContext context, qint64 subShopId, QString name) {
    if (_scope.cartProvider().value().isNotEmpty()) {
        tell(context, QStringLiteral("请先结算或挂单当前商品，再切换门店"));
        co_return;
    }
    QPointer<ShopSwitchFlow> self(this);
    const quint64 signIn = _scope.sessionProvider().value().signIn;
    // A shift still running in the store being left is said before it is left behind. When
    // the shift cannot be read, the switch goes on: the warning must not lock the operator in.
    std::optional<PosShiftState> shift;
    try {
        shift = co_await PosShiftRepository(_scope.api()).current();
    } catch (...) {
    }
    if (!self) {
        co_return;
    }
    if (shift && shift->showsActiveShift()) {
        QWidget* at = context.widget();
        if (!at) {
            co_return;
        }
        QString store = QStringLiteral("当前门店");
        if (const PosSubShopOptions* stores = _scope.posShopsProvider().state().value()) {
            if (const PosSubShop* current = stores->current()) {
                store = current->name;
            }
        }
        const bool leave = co_await showConfirmDialog(
            at, QStringLiteral("切换门店"),
            QStringLiteral("当前班次在 %1 未交班，切换后新的收款不再记入这一班，"
                           "回到 %1 才能交班。")
                .arg(store),
            QStringLiteral("仍要切换"), QStringLiteral("先不切换"));
        if (!leave || !self) {
            co_return;
        }
    }
    std::optional<QString> failure;
    try {
        PosRepository repository(_scope.api());
        co_await repository.switchSubShop(subShopId);
    } catch (...) {
        failure = currentFailure();
    }
    // A sign-in that ended meanwhile took its stores and holds with it.
    if (!self || !_scope.sessionProvider().value().admin ||
        _scope.sessionProvider().value().signIn != signIn) {
        co_return;
    }
    // Held orders are booked to a store: the list of the old one must go with it. After a
    // failure too, as the service may have switched and lost only its answer; the store
    // label then shows the store the service books to.
    _scope.posShopsProvider().invalidate();
    _scope.holdsProvider().invalidate();
    if (failure) {
        tell(context, QStringLiteral("切换门店失败：%1").arg(*failure));
    } else {
        tell(context, QStringLiteral("已切换到 %1").arg(name));
    }
}
