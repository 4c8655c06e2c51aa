#pragma once

#include "state/async_holder.h"
#include "state/catalog_data.h"

#include <QCoro/QCoroTask>

class ApiClient;

// Categories first, then products, one after the other; either failing fails the load.
QCoro::Task<CatalogData> loadCatalog(ApiClient& api);

// The catalogue of the current shop, loaded when first watched. Invalidated by the
// catalogue pane's retry, "刷新商品" and the return of the network; dropped with its shop
// or operator (state/shop_scope.h).
class CatalogProvider : public AsyncHolder<CatalogData> {
public:
    explicit CatalogProvider(ApiClient& api, QObject* parent = nullptr);
};
