/*
 * Ties the shop-scoped holders to a key made of the sign-in counter and the shop id. Each session
 * change recomputes the key; when it differs, _moveTo empties the cart and resets or reloads every
 * tracked holder. shopSwitched moves the key ahead of the profile, which leaves the profile
 * behind. _followProfile then drives a single-shot timer that reads the profile again until its
 * shop matches the key, and it emits profileBehindChanged each time that flag flips.
 */
#include "state/shop_scope.h"

#include "core/network/network_monitor.h"
#include "state/cart_notifier.h"
#include "state/session_notifier.h"

#include <QTimer>

std::optional<ShopScopeKey> ShopScopeKey::of(const SessionState& session) {
    // Signed out: no key, so the holders are reset rather than reloaded.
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

void ShopScope::reloadProfileWith(SessionNotifier& notifier, NetworkMonitor& network,
                                  std::chrono::milliseconds interval) {
    _notifier = &notifier;
    _retry = new QTimer(this);
    _retry->setSingleShot(true);
    _retry->setInterval(interval);
    connect(_retry, &QTimer::timeout, this, [this] { _reloadProfile(); });
    connect(&network, &NetworkMonitor::changed, this, [this, &network] {
        if (network.online() && profileBehind()) {
            _reloadProfile();
        }
    });
}

void ShopScope::setProfileRetryInterval(std::chrono::milliseconds interval) {
    if (_retry) {
        _retry->setInterval(interval);
    }
}

bool ShopScope::profileBehind() const {
    const auto& admin = _session.value().admin;
    // Behind only within the same sign-in: with key {3, shop 7} and a profile naming shop 5 it is
    // behind, while sign-in 4 is not.
    return admin && _key && _key->signIn == _session.value().signIn &&
           _key->shopId != admin->currentShopId;
}

void ShopScope::shopSwitched(quint64 signIn, qint64 shopId) {
    const SessionState& session = _session.value();
    // A switch asked for by an ended or different sign-in is ignored.
    if (!session.admin || session.signIn != signIn) {
        return;
    }
    _moveTo(ShopScopeKey{session.signIn, shopId});
}

void ShopScope::_sessionChanged() {
    auto key = ShopScopeKey::of(_session.value());
    if (key != _key) {
        // The profile of a shop switched to (already dropped and reloaded for) is the one
        // expected; only another operator or shop moves the scope.
        _moveTo(std::move(key));
    }
    _followProfile();
}

void ShopScope::_moveTo(std::optional<ShopScopeKey> key) {
    if (key == _key) {
        return;
    }
    const bool hadSession = _key.has_value();
    _key = std::move(key);
    // Coming from no session the cart is already empty: the end of the last one emptied it.
    if (_cart && hadSession) {
        _cart->reset();
    }
    for (const Tracked& holder : _holders) {
        // Holders destroyed since they were tracked are skipped through the QPointer.
        if (!holder.object) {
            continue;
        }
        if (_key) {
            holder.reload();
        } else {
            holder.reset();
        }
    }
    _followProfile();
}

void ShopScope::_followProfile() {
    const bool behind = profileBehind();
    if (_retry) {
        // The timer is not started while a reload runs; the reload calls this again when it ends.
        if (behind && !_reloading && !_retry->isActive()) {
            _retry->start();
        } else if (!behind) {
            _retry->stop();
        }
    }
    if (behind != _behind) {
        _behind = behind;
        emit profileBehindChanged();
    }
}

QCoro::Task<> ShopScope::_reloadProfile() {
    if (!_notifier || _reloading || !profileBehind()) {
        co_return;
    }
    // The scope may be destroyed during the await; then nothing of it is touched.
    QPointer<ShopScope> self(this);
    // A pending tick is stopped so that a second reload does not start.
    _retry->stop();
    _reloading = true;
    try {
        co_await _notifier->refreshAdminInfo();
    } catch (...) {
        // Tried again on the next tick or when the network returns.
    }
    if (!self) {
        co_return;
    }
    // Cleared before _followProfile, so a profile still behind starts the timer again.
    _reloading = false;
    _followProfile();
}
