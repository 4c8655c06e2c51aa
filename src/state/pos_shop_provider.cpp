#include "state/pos_shop_provider.h"

#include "data/repositories/pos_repository.h"

PosShopOptionsProvider::PosShopOptionsProvider(ApiClient& api, QObject* parent)
    : AsyncHolder<QList<PosShopOption>>([&api] { return PosRepository(api).shops(); }, parent) {}

PosShopsProvider::PosShopsProvider(ApiClient& api, QObject* parent)
    : AsyncHolder<PosSubShopOptions>([&api] { return PosRepository(api).subShops(); }, parent) {}
