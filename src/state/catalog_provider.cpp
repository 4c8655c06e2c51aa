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
