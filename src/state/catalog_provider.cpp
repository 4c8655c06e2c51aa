#include "state/catalog_provider.h"

#include "data/repositories/catalog_repository.h"

QCoro::Task<CatalogData> loadCatalog(ApiClient& api) {
    CatalogRepository repository(api);
    CatalogData data;
    data.categories = co_await repository.categories();
    data.products = co_await repository.products();
    co_return data;
}

CatalogProvider::CatalogProvider(ApiClient& api, QObject* parent)
    : AsyncHolder<CatalogData>([&api] { return loadCatalog(api); }, parent) {}
