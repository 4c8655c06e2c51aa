#include "state/shop_scope.h"

#include "state/cart_notifier.h"

std::optional<ShopScopeKey> ShopScopeKey::of(const SessionState& session) {
    if (!session.admin) {
        return std::nullopt;
    }
    return ShopScopeKey{session.signIn, session.admin->currentShopId};
}

ShopScope::ShopScope(SessionProvider& session, QObject* parent)
    : QObject(parent), _session(session), _key(ShopScopeKey::of(session.value())) {
    connect(&session, &StateNotifierBase::changed, this, &ShopScope::_sessionChanged);
}

void ShopScope::track(CartNotifier& cart) {
    _cart = &cart;
}

void ShopScope::_sessionChanged() {
    auto key = ShopScopeKey::of(_session.value());
    if (key == _key) {
        return;  // the flags moved, or the same shop's profile was read again
    }
    const bool hadSession = _key.has_value();
    _key = std::move(key);
    // Coming from no session the cart is already empty: the end of the last one emptied it.
    if (_cart && hadSession) {
        _cart->reset();
    }
    for (const Tracked& holder : _holders) {
        if (!holder.object) {
            continue;
        }
        if (_key) {
            holder.reload();
        } else {
            holder.reset();
        }
    }
}
