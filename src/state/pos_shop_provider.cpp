/*
 * Each provider loads through a new PosRepository: the shop options from shops() and the stores
 * from subShops().
 */
#include "state/pos_shop_provider.h"

#include "core/network/network_monitor.h"
#include "data/repositories/pos_repository.h"

PosShopOptionsProvider::PosShopOptionsProvider(ApiClient& api, QObject* parent)
    : AsyncHolder<QList<PosShopOption>>([&api] { return PosRepository(api).shops(); }, parent) {}

PosShopsProvider::PosShopsProvider(ApiClient& api, QObject* parent)
    : AsyncHolder<PosSubShopOptions>([&api] { return PosRepository(api).subShops(); }, parent) {}

void PosShopsProvider::retryWhenBackOnline(NetworkMonitor& network) {
    connect(&network, &NetworkMonitor::changed, this, [this, &network] {
        // Only a failed list is reloaded; one that loaded is left as it is.
        if (network.online() && state().hasError()) {
            invalidate();
        }
    });
}
