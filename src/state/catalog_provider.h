#pragma once

#include "state/async_holder.h"
#include "state/catalog_data.h"

#include <QHash>

#include <QCoro/QCoroTask>

class ApiClient;

// Categories first, then products, one after the other; either failing fails the load.
QCoro::Task<CatalogData> loadCatalog(ApiClient& api);

// The catalogue of the current shop, loaded when first watched. Invalidated by the
// catalogue pane's retry, "刷新商品" and the return of the network; dropped with its shop
// or operator (state/shop_scope.h).
class CatalogProvider : public AsyncHolder<CatalogData> {
    Q_OBJECT
public:
    explicit CatalogProvider(ApiClient& api, QObject* parent = nullptr);

    // The service took an order of these quantities (product id → units) and lowered its
    // stock by them: the counted products follow without reading the whole catalogue again.
    void lowerStock(const QHash<qint64, qint64>& sold);

signals:
    // Only stock figures changed, of these products; the lists and their order stand.
    void stockChanged(const QList<qint64>& productIds);
};
