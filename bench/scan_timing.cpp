// Timing harness for the scanner path of the workspace: a real PosPage over a real
// catalogue answered by a loopback HTTP server. It types a 13-digit barcode at 1 ms per
// key plus Enter into the search field, 1 000 times, and reports the main-thread time
// from the Enter to the cart change, and the time each keystroke takes (the field's
// change runs the grid filter). Run it from an optimised build:
//   cmake --preset bench && cmake --build --preset bench && build/bench/bench/mallpos_scan_timing
#include "core/navigation/overlay_host.h"
#include "core/storage/file_secure_store.h"
#include "core/theme/app_theme.h"
#include "features/catalog/catalog_pane.h"
#include "features/workspace/pos_page.h"
#include "state/app_scope.h"
#include "state/async_holder.h"
#include "state/cart_notifier.h"
#include "state/catalog_provider.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kScans = 1000;

nlohmann::json productsJson(int count) {
    static const char* const kNames[] = {"苹果", "香蕉", "牛奶", "绿茶", "面包", "鸡蛋",
                                         "薯片", "可乐", "矿泉水", "饼干", "巧克力", "咖啡"};
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "69%011d", 100'000 + i * 7);
        items.push_back({{"id", i + 1},
                         {"name", std::string(kNames[i % 12]) + std::to_string(i)},
                         {"sales_price", std::to_string(1 + i % 50) + ".50"},
                         {"category_name", i % 2 ? "饮料" : "零食"},
                         {"spec", "500g"},
                         {"codes", {code}},
                         {"name_pinyin_abbr", "pg"},
                         {"stock_managed", false}});
    }
    return items;
}

// A catalogue service on loopback: categories, `count` products, an empty answer to the rest.
class CatalogueServer {
public:
    explicit CatalogueServer(int count) {
        const std::string products =
            nlohmann::json{{"code", 0}, {"msg", "ok"}, {"data", productsJson(count)}}.dump();
        _server.Get("/api/merchant/mall/v1/mall_products",
                    [products](const httplib::Request&, httplib::Response& response) {
                        response.set_content(products, "application/json");
                    });
        _server.Get("/api/merchant/mall/v1/mall_categories",
                    [](const httplib::Request&, httplib::Response& response) {
                        response.set_content(
                            R"({"code":0,"msg":"ok","data":[{"id":1,"name":"饮料"},)"
                            R"({"id":2,"name":"零食"}]})",
                            "application/json");
                    });
        _server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content(R"({"code":404,"msg":"not here"})", "application/json");
        });
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
    }
    ~CatalogueServer() {
        _server.stop();
        _thread.join();
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }

private:
    httplib::Server _server;
    int _port = 0;
    std::thread _thread;
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void sendKey(QWidget* target, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

void run(int productCount) {
    CatalogueServer server(productCount);
    QTemporaryDir store;
    AppScopeOptions options;
    options.config = AppConfig{server.baseUrl()};
    options.store = std::make_unique<FileSecureStore>(store.path());
    options.api.logSink = [](const QString&) {};
    options.followNetwork = false;
    AppScope scope(std::move(options));

    QWidget window;
    window.resize(1280, 800);
    auto* host = new OverlayHost(&window);
    auto* page = new PosPage(scope, &window);
    page->resize(window.size());
    window.show();
    host->raise();
    QApplication::setActiveWindow(&window);

    QElapsedTimer wait;
    wait.start();
    while (page->catalogPane()->status() != AsyncStatus::loaded && wait.elapsed() < 60'000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const auto& products = scope.catalogProvider().state().value()->products;
    if (products.size() != std::size_t(productCount)) {
        std::fprintf(stderr, "catalogue did not load (%zu products)\n", products.size());
        std::exit(1);
    }

    QLineEdit* field = page->catalogPane()->searchField();
    field->setFocus();
    QElapsedTimer clock;
    qint64 changedAt = -1;
    QObject::connect(&scope.cartProvider(), &StateNotifierBase::changed, &window,
                     [&] { changedAt = clock.nsecsElapsed(); });

    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> pick(0, products.size() - 1);
    std::vector<double> scanMs;
    std::vector<double> keyMs;
    scanMs.reserve(kScans);
    keyMs.reserve(kScans * 13);
    clock.start();
    for (int scan = 0; scan < kScans; ++scan) {
        const QString code = products[pick(random)].codes.front();
        for (const QChar ch : code) {
            const qint64 before = clock.nsecsElapsed();
            sendKey(field, Qt::Key_unknown, QString(ch));
            keyMs.push_back(double(clock.nsecsElapsed() - before) / 1e6);
            QTest::qWait(1);  // the scanner's pace
        }
        changedAt = -1;
        const qint64 enter = clock.nsecsElapsed();
        sendKey(field, Qt::Key_Return, QStringLiteral("\r"));
        if (changedAt < 0 || !field->text().isEmpty()) {
            std::fprintf(stderr, "scan %d of %s did not reach the cart\n", scan,
                         qPrintable(code));
            std::exit(1);
        }
        scanMs.push_back(double(changedAt - enter) / 1e6);
        if (scope.cartProvider().value().lines.size() > 50) {
            scope.cartNotifier().clear();
        }
        QApplication::processEvents();
    }
    std::printf("%6d products: scan Enter→cart p50 %.3f ms, p99 %.3f ms, max %.3f ms; "
                "keystroke p50 %.3f ms, p99 %.3f ms (%d scans)\n",
                productCount, percentile(scanMs, 0.5), percentile(scanMs, 0.99),
                *std::max_element(scanMs.begin(), scanMs.end()), percentile(keyMs, 0.5),
                percentile(keyMs, 0.99), kScans);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    AppTheme::applyLight(app);
    // Product counts may be given on the command line; by default both sizes.
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty()) {
        counts = {200, 20'000};
    }
    for (const int count : counts) {
        run(count);
    }
    return 0;
}
