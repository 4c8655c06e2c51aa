/*
 * Drives the product-picture cache against a fake service: a picture that failed comes back after
 * the network returns or the catalogue reloads, a dropped connection is retried, and pictures are
 * decoded by their bytes whatever their format. ImageRetryTest builds an AppScope aimed at the
 * fake service, whose picture route answers 502 while `broken` is set. Each test clears `broken`
 * and calls trigger() to give the cache its chance to fetch again. ImageCache::of(scope) gives the
 * scope's cache: pixmap() returns null and starts a fetch when nothing is loaded, state() reports
 * progress, and `finished` fires once per completed fetch. Fetch counts come from the requests the
 * fake service recorded.
 */
#include "features/common/image_cache.h"

#include "core/network/network_monitor.h"
#include "core/navigation/overlay_host.h"
#include "core/storage/file_secure_store.h"
#include "features/catalog/catalog_delegate.h"
#include "features/catalog/catalog_grid_view.h"
#include "features/catalog/catalog_model.h"
#include "features/catalog/catalog_pane.h"
#include "state/app_scope.h"
#include "state/catalog_provider.h"
#include "support/async.h"
#include "support/fake_service.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using nlohmann::json;
using testsupport::FakeService;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// Routes the fake service answers; the products route lists one product whose avatar points at
// kTea on the same service.
const std::string kCategories = "/api/merchant/mall/v1/mall_categories";
const std::string kProducts = "/api/merchant/mall/v1/mall_products";
const std::string kTea = "/img/tea.png";
// Opaque colour that fills the served picture; the grid test samples the painted tile against it,
// so a placeholder of any other colour reads as not shown.
const QRgb kTeaGreen = 0xff1b8a3a;

// A successful picture reply: a 40×40 PNG of kTeaGreen encoded in memory, sent with an image
// content type.
Reply picture() {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(kTeaGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    Reply reply;
    reply.body = bytes.toStdString();
    reply.contentType = "image/png";
    return reply;
}

// What brings a failed picture back without anyone asking for it again.
enum class Trigger { networkReturns, catalogueReloads };

// Pairs each trigger with a name, which the instantiation below uses as the test name suffix.
struct TriggerCase {
    const char* name;
    Trigger trigger;
};

// A catalogue of one product whose picture server fails until the test mends it.
class ImageRetryTest : public ::testing::TestWithParam<TriggerCase> {
protected:
    // Routes are registered before the AppScope is built, so requests the scope makes from the
    // start find them. followNetwork is false so only trigger() changes the network monitor, and
    // the log sink discards API logs.
    void SetUp() override {
        service.on("GET", kCategories, Reply::envelope(json::array()));
        service.on("GET", kProducts,
                   Reply::envelope(json::array({{{"id", 1},
                                                 {"name", "绿茶"},
                                                 {"sales_price", "3.00"},
                                                 {"available_stock", 9},
                                                 {"avatar", service.baseUrl() + kTea}}})));
        // The handler reads `broken`, which the test thread writes, hence the atomic; while it is
        // set the picture route answers 502 with a JSON error body, which the cache must count as
        // a failed picture.
        service.on("GET", kTea, [this](const testsupport::RecordedRequest&) {
            return broken ? Reply::json({{"code", 502}, {"msg", "bad gateway"}}, 502)
                          : picture();
        });
        AppScopeOptions options;
        options.config = AppConfig{service.qBaseUrl()};
        options.store = std::make_unique<FileSecureStore>(temp.path());
        options.api.logSink = [](const QString&) {};
        options.followNetwork = false;
        scope = std::make_unique<AppScope>(std::move(options));
        // The absolute address the cache is keyed by, matching the avatar URL the products route
        // carries.
        teaAddress = service.qBaseUrl() + QString::fromStdString(kTea);
    }

    // Window before scope: the pane inside the window was built on the scope, so the scope must
    // outlive it.
    void TearDown() override {
        window.reset();
        scope.reset();
    }

    // networkReturns takes the monitor offline and back online; catalogueReloads invalidates the
    // catalogue provider. Neither asks for the picture itself, so any new fetch is the cache's own
    // doing.
    void trigger(Trigger which) {
        switch (which) {
            case Trigger::networkReturns:
                scope->networkMonitor().setOnline(false);
                scope->networkMonitor().setOnline(true);
                break;
            case Trigger::catalogueReloads:
                scope->catalogProvider().invalidate();
                break;
        }
    }

    // Every request to the picture route counts, failed answers included.
    int teaFetches() const { return static_cast<int>(service.requests("GET", kTea).size()); }

    FakeService service;
    std::atomic<bool> broken{true};
    QTemporaryDir temp;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QWidget> window;
    QString teaAddress;
};

TEST_P(ImageRetryTest, theCatalogueCardGetsItsPictureOnceItCanBeFetched) {
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    auto* pane = new CatalogPane(*scope);
    layout->addWidget(pane);
    new OverlayHost(window.get());
    window->resize(900, 600);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(waitUntil([&] { return pane->status() == AsyncStatus::loaded; }));

    // Grabs the viewport and samples the centre of the first card's tile as the delegate lays it
    // out, so the check sees what is painted rather than what the model holds.
    auto tileCentre = [&] {
        const QRect card = pane->gridView()->visualRect(pane->model()->index(0));
        const QImage shot = pane->gridView()->viewport()->grab().toImage();
        return shot.pixelColor(CatalogDelegate::tileRect(card, pane->gridView()->font()).center()).rgb();
    };
    ImageCache& images = ImageCache::of(*scope);
    // The first fetch fails before any trigger, so the tile must still show the placeholder.
    ASSERT_TRUE(waitUntil([&] { return images.state(teaAddress) == ImageCache::State::failed; }));
    EXPECT_NE(tileCentre(), kTeaGreen);

    broken = false;
    trigger(GetParam().trigger);
    // Nobody asks for the card again: the grid repaints on the cache's own news.
    EXPECT_TRUE(waitUntil([&] { return tileCentre() == kTeaGreen; }));
    // Two fetches: the failed first one and the single retry the trigger caused.
    EXPECT_EQ(teaFetches(), 2);
}

// No pane exists here, so the test calls the provider's watch() itself and asks the cache for the
// picture directly.
TEST_P(ImageRetryTest, aPictureThatKeepsFailingIsFetchedOncePerChance) {
    ImageCache& images = ImageCache::of(*scope);
    scope->catalogProvider().watch();
    QSignalSpy finished(&images, &ImageCache::finished);
    // The first pixmap() call finds nothing, returns null and starts the fetch that `finished`
    // reports first.
    EXPECT_TRUE(images.pixmap(teaAddress, QSize(40, 40)).isNull());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(images.state(teaAddress), ImageCache::State::failed);

    for (int chance = 1; chance <= 2; ++chance) {
        trigger(GetParam().trigger);
        // A second, overlapping chance does not fetch what is already on its way.
        trigger(GetParam().trigger);
        // After chance n, `finished` has fired 1 + n times: the first failure plus one per chance,
        // although each chance triggers twice.
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1 + chance; })) << chance;
        EXPECT_EQ(images.state(teaAddress), ImageCache::State::failed);
        // Painting the placeholder again asks nothing.
        EXPECT_TRUE(images.pixmap(teaAddress, QSize(40, 40)).isNull());
        // A 100 ms pause gives any extra fetch time to arrive before the counts are checked.
        QTest::qWait(100);
        EXPECT_EQ(teaFetches(), 1 + chance) << chance;
        EXPECT_EQ(finished.count(), 1 + chance) << chance;
    }

    // Mended: the next chance brings the picture, and `finished` says so.
    broken = false;
    trigger(GetParam().trigger);
    ASSERT_TRUE(waitUntil([&] { return images.state(teaAddress) == ImageCache::State::loaded; }));
    // Four completions: the first failure, two failed chances and this success; the last one
    // carries the picture's address.
    EXPECT_EQ(finished.count(), 4);
    EXPECT_EQ(finished.last().at(0).toString(), teaAddress);
    EXPECT_FALSE(images.pixmap(teaAddress, QSize(40, 40)).isNull());

    // A loaded picture is not fetched again by a later chance.
    trigger(GetParam().trigger);
    QTest::qWait(100);
    // Still four: the loaded picture was not fetched again.
    EXPECT_EQ(teaFetches(), 4);
}

INSTANTIATE_TEST_SUITE_P(Triggers, ImageRetryTest,
                         ::testing::Values(TriggerCase{"networkReturns", Trigger::networkReturns},
                                           TriggerCase{"catalogueReloads",
                                                       Trigger::catalogueReloads}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bare cache given the service's base URL, so the relative address below resolves against it.
TEST(ImageCacheTest, retryFailedFetchesAPictureWhoseConnectionDropped) {
    FakeService service;
    std::atomic<bool> broken{true};
    service.on("GET", kTea, [&](const testsupport::RecordedRequest&) {
        return broken ? Reply::dropped() : picture();
    });
    ImageCache images(ImageCache::Options{QUrl(service.qBaseUrl())});
    const QString address = QString::fromStdString(kTea);
    (void)images.pixmap(address, QSize(40, 40));
    ASSERT_TRUE(waitUntil([&] { return images.state(address) == ImageCache::State::failed; }));
    // Qt itself sends a GET again once when the connection closes without an answer.
    const auto failedAfter = service.requests("GET", kTea).size();
    broken = false;
    images.retryFailed();
    ASSERT_TRUE(waitUntil([&] { return images.state(address) == ImageCache::State::loaded; }));
    // Exactly one more request: retryFailed fetched the failed address once.
    EXPECT_EQ(service.requests("GET", kTea).size(), failedAfter + 1);
}

// Each format a product picture comes in is read by its own signature, whatever the server
// calls it; what is not a picture fails and keeps the placeholder.
TEST(ImageCacheTest, picturesOfEveryCommonFormatAreShownAndAnythingElseFails) {
    const QColor red(200, 30, 30);
    // Encodes a 64×32 solid red image in the named format; a failed save fails the case instead of
    // silently serving empty bytes.
    auto encoded = [&](const char* format) {
        QImage image(64, 32, QImage::Format_RGB32);
        image.fill(red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(image.save(&buffer, format)) << format;
        return bytes.toStdString();
    };
    // Qt writes no GIF: one red pixel by hand.
    static const char kGif[] =
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\xc8\x1e\x1e\x00\x00\x00"
        "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b";
    // Per case the route suffix, the served bytes, whether they must decode, and the size shown in
    // a 32×16 box: 64×32 fits as 32×16, while the 1×1 GIF scales to 16×16 to keep its square
    // shape.
    const struct {
        const char* name;
        std::string body;
        bool picture;
        QSize shown = QSize(32, 16);
    } cases[] = {
        {"png", encoded("PNG"), true},
        {"jpeg", encoded("JPEG"), true},
        {"gif", std::string(kGif, sizeof kGif - 1), true, QSize(16, 16)},
        {"bmp", encoded("BMP"), true},
        {"webp", encoded("WEBP"), true},
        {"text", "<html>not found</html>", false},
        {"png-signature-then-garbage", std::string("\x89PNG\r\n\x1a\n") + "garbage", false},
        {"empty", "", false},
    };
    FakeService service;
    for (const auto& c : cases) {
        Reply reply;
        reply.body = c.body;
        // Every reply claims the same generic content type, so only the bytes can tell a picture
        // from anything else.
        reply.contentType = "application/octet-stream";
        service.on("GET", std::string("/img/") + c.name, reply);
    }
    ImageCache images(ImageCache::Options{QUrl(service.qBaseUrl())});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString address = QStringLiteral("/img/") + QString::fromLatin1(c.name);
        // The first request for each address is null while the fetch starts.
        EXPECT_TRUE(images.pixmap(address, QSize(32, 16)).isNull());
        ASSERT_TRUE(waitUntil([&] {
            const auto state = images.state(address);
            return state == ImageCache::State::loaded || state == ImageCache::State::failed;
        }));
        const QPixmap shown = images.pixmap(address, QSize(32, 16));
        if (!c.picture) {
            EXPECT_EQ(images.state(address), ImageCache::State::failed);
            EXPECT_TRUE(shown.isNull());
            continue;
        }
        EXPECT_EQ(images.state(address), ImageCache::State::loaded);
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.size(), c.shown);
        // Samples the middle column at row 8, inside the picture for both the 32×16 and the 16×16
        // results.
        const QColor centre = shown.toImage().pixelColor(c.shown.width() / 2, 8);
        EXPECT_NEAR(centre.red(), red.red(), 12);
        EXPECT_NEAR(centre.green(), red.green(), 12);
        // Another size is made from the same bytes.
        EXPECT_EQ(images.pixmap(address, QSize(16, 16)).size(), c.shown.scaled(16, 16, Qt::KeepAspectRatio));
    }
}

}  // namespace
