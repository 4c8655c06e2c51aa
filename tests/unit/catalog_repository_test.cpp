/*
 * Tests CatalogRepository and CatalogProvider against the fake service and api client that
 * ServiceFixture supplies; the fake records each request and answers with canned or computed
 * replies. The repository tests check how category and product lists are read, that products are
 * fetched as one page of 200, and that a wrong-typed field or a service error fails the whole
 * call. The provider tests drive watch, invalidate and future, and check the order of the two
 * calls, caching, how errors arrive, and that a load overtaken by invalidate leaves no trace. The
 * last test builds two AppScope instances over one service to check that each owns its cart and
 * catalogue.
 */
#include "data/repositories/catalog_repository.h"
#include "core/storage/file_secure_store.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/catalog_provider.h"
#include "support/async.h"
#include "support/service_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

using nlohmann::json;
using testsupport::await;
using testsupport::FakeService;
using testsupport::Reply;

namespace {

const std::string kCategories = "/api/merchant/mall/v1/mall_categories";
const std::string kProducts = "/api/merchant/mall/v1/mall_products";

// Product item in the shape the products endpoint returns; a sales_price of "9.90" reads back as
// 990 fen.
json productJson(qint64 id, const std::string& name) {
    return {{"id", id}, {"name", name}, {"sales_price", "9.90"}, {"codes", {"69" + name}}};
}

using testsupport::quiet;

class CatalogTest : public ::testing::Test, protected testsupport::ServiceFixture {};

// Only object entries become categories: the string and number entries are skipped, not treated as
// failures.
TEST_F(CatalogTest, CategoriesAskWithoutQueryAndSkipNonObjects) {
    service.on("GET", kCategories,
               Reply::envelope(json::array({{{"id", 1}, {"sort", 2}, {"name", "水果"}},
                                            "junk",
                                            42,
                                            {{"id", 2}, {"name", "饮料"}, {"avatar", "d.png"}}})));
    const auto categories = await(CatalogRepository(api).categories());
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(categories[0].name, QStringLiteral("水果"));
    // The expected value is built from name and avatar only.
    EXPECT_EQ(categories[1], (MallCategory{QStringLiteral("饮料"), QStringLiteral("d.png")}));
    const auto requests = service.requests("GET", kCategories);
    ASSERT_EQ(requests.size(), 1u);
    // The categories endpoint is called with no query parameters at all.
    EXPECT_TRUE(requests[0].query.empty());
}

TEST_F(CatalogTest, ProductsAskForTheFirstTwoHundred) {
    // A shop with 250 products: the service pages, the terminal keeps the first page.
    service.on("GET", kProducts, [](const testsupport::RecordedRequest& request) {
        // The handler pages like the real service: page 1 with per 200 gives ids 1 to 200, and
        // page 2 would give 201 to 250.
        const int page = std::stoi(request.queryValue("page"));
        const int per = std::stoi(request.queryValue("per"));
        json items = json::array();
        for (int id = (page - 1) * per + 1; id <= std::min(page * per, 250); ++id) {
            // Appended, not "p" + …: GCC 12 at -O3 reads that as an overlapping copy.
            std::string name(1, 'p');
            name += std::to_string(id);
            items.push_back(productJson(id, name));
        }
        return Reply::envelope(items);
    });
    const auto products = await(CatalogRepository(api).products());
    // Only one page is fetched, so 50 of the 250 products never arrive.
    ASSERT_EQ(products.size(), 200u);
    EXPECT_EQ(products.front().id, 1);
    EXPECT_EQ(products.back().id, 200);
    EXPECT_EQ(products.front().salesPrice, Money(990));
    const auto requests = service.requests("GET", kProducts);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].queryValue("page"), "1");
    EXPECT_EQ(requests[0].queryValue("per"), "200");
    // Exactly two query parameters, page and per, are sent.
    EXPECT_EQ(requests[0].query.size(), 2u);
}

// Each case has one bad item; every case must fail rather than skip that item.
TEST_F(CatalogTest, AWrongTypedFieldFailsTheWholeCall) {
    const struct {
        std::string path;
        json items;
    } cases[] = {
        {kProducts, json::array({productJson(1, "a"), {{"id", "2"}}})},
        {kCategories, json::array({{{"id", 1}}, {{"id", 1.5}}})},
        {kCategories, json::array({{{"sort", "1"}}})},
    };
    for (const auto& [path, items] : cases) {
        service.on("GET", path, Reply::envelope(items));
        SCOPED_TRACE(items.dump());
        // failureOf returns the ApiException that the awaited call ends with.
        const ApiException error = path == kProducts
                                       ? failureOf(CatalogRepository(api).products())
                                       : failureOf(CatalogRepository(api).categories());
        EXPECT_TRUE(error.message().contains(QStringLiteral("格式错误"))) << items.dump();
    }
}

TEST_F(CatalogTest, ServiceErrorsPassThrough) {
    // An HTTP 500 with an error body reaches the caller with that status code.
    service.on("GET", kCategories, Reply::json({{"code", 500}, {"msg", "服务维护中"}}, 500));
    EXPECT_EQ(failureOf(CatalogRepository(api).categories()).statusCode(), 500);
}

class CatalogProviderTest : public CatalogTest {
protected:
    // Each provider test starts with one category and two products; a test can replace either
    // reply with service.on.
    void SetUp() override {
        service.on("GET", kCategories,
                   Reply::envelope(json::array({{{"id", 1}, {"name", "水果"}}})));
        service.on("GET", kProducts,
                   Reply::envelope(json::array({productJson(1, "apple"), productJson(2, "pear")})));
    }

    // A load has ended, with a value or an error, once the state is no longer loading.
    bool settled() { return !provider.state().isLoading(); }

    CatalogProvider provider{api};
    // Counts every changed notification the provider emits.
    QSignalSpy changed{&provider, &AsyncHolderBase::changed};
};

TEST_F(CatalogProviderTest, LoadsCategoriesThenProductsOnFirstWatch) {
    // Building the provider alone sends no request; the first watch starts the load.
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(provider.watch().isLoading());
    ASSERT_TRUE(testsupport::waitUntil([this] { return settled(); }));
    ASSERT_TRUE(provider.state().hasValue());
    const CatalogData& data = *provider.state().value();
    ASSERT_EQ(data.categories.size(), 1u);
    ASSERT_EQ(data.products.size(), 2u);
    EXPECT_EQ(data.products[1].name, QStringLiteral("pear"));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, kCategories);
    EXPECT_EQ(requests[1].path, kProducts);
    // Kept: watching again asks nothing.
    provider.watch();
    EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(CatalogProviderTest, EitherCallFailingFailsTheLoad) {
    // An HTTP 200 whose body carries an error code still fails the load, and the error text is the
    // msg field.
    service.on("GET", kProducts, Reply::json({{"code", 1001}, {"msg", "无权限"}}, 200));
    provider.watch();
    ASSERT_TRUE(testsupport::waitUntil([this] { return settled(); }));
    ASSERT_TRUE(provider.state().hasError());
    EXPECT_EQ(AsyncHolderBase::errorText(provider.state().error()), QStringLiteral("无权限"));

    service.on("GET", kProducts, Reply::envelope(json::array({productJson(1, "a")})));
    // The categories reply is dropped, so the reload fails at its first call.
    service.on("GET", kCategories, Reply::dropped());
    service.clearRequests();
    // invalidate starts a new load of both calls without waiting for a watch.
    provider.invalidate();
    ASSERT_TRUE(testsupport::waitUntil([this] { return settled(); }));
    EXPECT_TRUE(provider.state().hasError());
    // Categories come first; after their failure products are not asked for.
    EXPECT_TRUE(service.requests("GET", kProducts).empty());
}

TEST_F(CatalogProviderTest, InvalidateReloadsAndWatchersSeeLoading) {
    // future waits for the load the provider started and yields its data.
    EXPECT_EQ(await(provider.future()).products.size(), 2u);
    const int before = changed.count();
    service.on("GET", kProducts, Reply::envelope(json::array({productJson(3, "plum")})));
    provider.invalidate();
    // invalidate emits exactly one changed signal at once, before any reply arrives.
    EXPECT_EQ(changed.count(), before + 1);
    EXPECT_TRUE(provider.state().isLoading());
    const CatalogData data = await(provider.future());
    ASSERT_EQ(data.products.size(), 1u);
    EXPECT_EQ(data.products[0].id, 3);
    // The reload fetches categories again, not only products: two calls across both loads.
    EXPECT_EQ(service.requests("GET", kCategories).size(), 2u);
}

TEST_F(CatalogProviderTest, ALoadOvertakenByAnInvalidationIsDropped) {
    // The first products call is held by the service until the second load has finished.
    std::atomic<bool> release{false};
    std::atomic<int> productCalls{0};
    // Never leave the service's thread waiting, whatever happens to the test.
    const std::shared_ptr<void> releaseAtEnd(nullptr, [&release](void*) { release = true; });
    service.on("GET", kProducts, [&](const testsupport::RecordedRequest&) {
        // fetch_add returns the old count, so only the first products call blocks and later calls
        // answer at once.
        if (productCalls.fetch_add(1) == 0) {
            while (!release.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return Reply::envelope(json::array({productJson(1, "stale")}));
        }
        return Reply::envelope(json::array({productJson(2, "fresh")}));
    });
    // The spy needs the QNetworkAccessManager that api owns as a child; the test stops if there is
    // none.
    auto* network = api.findChild<QNetworkAccessManager*>();
    ASSERT_NE(network, nullptr);
    QSignalSpy finished(network, &QNetworkAccessManager::finished);

    provider.watch();
    // Wait until the first products call is inside the handler, so invalidate lands in the middle
    // of the first load.
    ASSERT_TRUE(testsupport::waitUntil([&] { return productCalls.load() == 1; }));
    provider.invalidate();
    const CatalogData fresh = await(provider.future());
    ASSERT_EQ(fresh.products.size(), 1u);
    EXPECT_EQ(fresh.products[0].name, QStringLiteral("fresh"));
    // Any signal after this point could only come from the stale load.
    const int signalsSoFar = changed.count();

    release = true;
    // Four replies in all: both loads' categories and products. Once the stale one has
    // been handed over, its load has ended.
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished.count() == 4; }));
    QCoreApplication::processEvents();  // a resumption queued behind the reply, if any
    QCoreApplication::processEvents();
    ASSERT_TRUE(provider.state().hasValue());
    EXPECT_EQ(provider.state().value()->products[0].name, QStringLiteral("fresh"));
    // The stale load must neither replace the fresh value nor notify watchers.
    EXPECT_EQ(changed.count(), signalsSoFar);
}

// Both scopes use the same service and store directory, so any difference in their state comes
// from the scopes themselves.
TEST(AppScopeSale, EachScopeOwnsItsCartAndCatalogue) {
    FakeService service;
    service.on("GET", kCategories, Reply::envelope(json::array()));
    service.on("GET", kProducts, Reply::envelope(json::array({productJson(5, "tea")})));
    QTemporaryDir storeDir;
    const auto makeScope = [&] {
        AppScopeOptions options;
        options.config = AppConfig{service.qBaseUrl()};
        options.store = std::make_unique<FileSecureStore>(storeDir.path());
        options.api = quiet();
        return std::make_unique<AppScope>(std::move(options));
    };
    // Each call builds a new AppScope with its own FileSecureStore over the shared directory.
    const auto scope = makeScope();
    const auto other = makeScope();

    const CatalogData data = await(scope->catalogProvider().future());
    ASSERT_EQ(data.products.size(), 1u);
    scope->cartNotifier().add(data.products[0]);
    EXPECT_EQ(scope->cartProvider().value().totalQuantity(), 1);
    EXPECT_TRUE(other->cartProvider().value().isEmpty());
    // The second scope's catalogue was never watched or awaited, so it has not started loading.
    EXPECT_FALSE(other->catalogProvider().started());
}

}  // namespace
