#pragma once

#include "state/session_state.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class AsyncHolderBase;
class CartNotifier;
class NetworkMonitor;
class QTimer;
class SessionNotifier;

// Whose data the shop-scoped state holds: a session (one sign-in) working for one shop.
struct ShopScopeKey {
    quint64 signIn = 0;
    std::optional<qint64> shopId;

    static std::optional<ShopScopeKey> of(const SessionState& session);
    bool operator==(const ShopScopeKey&) const = default;
};

// The one rule for everything that belongs to a shop or its operator (catalogue, shop and
// store lists, shop features, held orders, the cart and its member): when the session
// ends, or a session starts or reloads its profile for another shop, it is all dropped,
// so nothing of the previous shop can reach a screen or a request. Signed out, the
// holders wait for the next watch; signed in, those in use load again at once.
class ShopScope : public QObject {
    Q_OBJECT
public:
    explicit ShopScope(SessionProvider& session, QObject* parent = nullptr);

    // Holders are reset through their own `reset()` / `invalidate()`.
    template <typename Holder>
    void track(Holder& holder) {
        _holders.push_back(
            Tracked{&holder, [&holder] { holder.reset(); }, [&holder] { holder.invalidate(); }});
    }
    void track(CartNotifier& cart);

    const std::optional<ShopScopeKey>& key() const { return _key; }

    // The service now works for `shopId` (a shop switch asked for by sign-in `signIn`
    // succeeded): everything of the old shop goes at once, before the profile that names the
    // new shop has been read. A switch of a sign-in that has ended changes nothing.
    void shopSwitched(quint64 signIn, qint64 shopId);
    // The service works for another shop than the profile in hand says: the caption,
    // permissions and payment switches may belong to the old shop, so no order may be placed.
    bool profileBehind() const;
    // While the profile is behind it is read again through `notifier`: every `interval`,
    // and at once when the network comes back.
    void reloadProfileWith(SessionNotifier& notifier, NetworkMonitor& network,
                           std::chrono::milliseconds interval = std::chrono::seconds(5));
    void setProfileRetryInterval(std::chrono::milliseconds interval);

signals:
    void profileBehindChanged();

private:
    struct Tracked {
        QPointer<QObject> object;
        std::function<void()> reset;
        std::function<void()> reload;
    };
    void _sessionChanged();
    // Drops everything of the previous key; loads again for a session.
    void _moveTo(std::optional<ShopScopeKey> key);
    void _followProfile();
    QCoro::Task<> _reloadProfile();

    SessionProvider& _session;
    std::optional<ShopScopeKey> _key;
    std::vector<Tracked> _holders;
    QPointer<CartNotifier> _cart;
    QPointer<SessionNotifier> _notifier;
    QTimer* _retry = nullptr;
    bool _reloading = false;
    bool _behind = false;
};
