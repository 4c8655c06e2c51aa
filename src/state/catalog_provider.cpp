#include "state/catalog_provider.h"

#include "data/repositories/catalog_repository.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

QCoro::Task<CatalogData> loadCatalog(ApiClient& api) {
    CatalogRepository repository(api);
    CatalogData data;
    data.categories = co_await repository.categories();
    data.products = co_await repository.products();
#if defined(__GLIBC__)
    // The answer's parsed form, tens of MiB for a large catalogue, is freed by now; without
    // this the allocator would keep it all as the till's own for the rest of the day.
    malloc_trim(0);
#endif
    co_return data;
}

CatalogProvider::CatalogProvider(ApiClient& api, QObject* parent)
    : AsyncHolder<CatalogData>([&api] { return loadCatalog(api); }, parent) {}

void CatalogProvider::lowerStock(const QHash<qint64, qint64>& sold) {
    const CatalogData* current = state().value();
    if (!current || sold.isEmpty()) {
        return;
    }
    CatalogData next = *current;
    QList<qint64> changed;
    for (MallProduct& product : next.products) {
        const auto units = sold.constFind(product.id);
        // A product whose stock is not counted never runs out, whatever is sold.
        if (units == sold.cend() || !product.stock) {
            continue;
        }
        product.stock = *product.stock - double(units.value());
        changed.push_back(product.id);
    }
    if (!changed.isEmpty() && _replaceLoaded(std::move(next))) {
        emit stockChanged(changed);
    }
}
