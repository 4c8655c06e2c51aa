// Timing harness for the scanner path of the workspace: a real PosPage over a real
// catalogue answered by a loopback HTTP server. It types a 13-digit barcode at 1 ms per
// key plus Enter into the search field, 1 000 times, and reports the main-thread time
// from the Enter to the cart change, and the time each keystroke takes (the field's
// change runs the grid filter). Run it from an optimised build:
//   cmake --preset bench && cmake --build --preset bench &&
//   build/bench/bench/mallpos_scan_timing [--scans N] [--cart-lines N] [--customer-display]
//                                         [products…]
// With --customer-display the offscreen platform gets a second screen (1024×600) and the
// customer's window follows the cart there while the scans run.
#include "catalogue_server.h"
#include "workspace_page.h"
#include "core/theme/app_theme.h"
#include "features/catalog/catalog_pane.h"
#include "features/customer_display/customer_display.h"
#include "features/customer_display/customer_display_controller.h"
#include "features/workspace/pos_page.h"
#include "state/app_scope.h"
#include "state/async_holder.h"
#include "state/cart_notifier.h"
#include "state/catalog_provider.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <vector>

namespace {

int scanCount = 1000;  // --scans N: fewer for a quick look or a profile
// --cart-lines N: the cart is cleared once it holds more lines than this
std::size_t cartLines = 50;
bool customerDisplay = false;  // --customer-display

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
    bench::CatalogueServer server(productCount);
    bench::WorkspacePage workspace(server.baseUrl());
    AppScope& scope = workspace.scope;
    QWidget& window = workspace.window;
    PosPage* page = workspace.page;
    QApplication::setActiveWindow(&window);

    QElapsedTimer wait;
    wait.start();
    while (page->catalogPane()->status() != AsyncStatus::loaded && wait.elapsed() < 60'000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const auto& catalogue = scope.catalogProvider().state();
    if (!catalogue.hasValue() ||
        catalogue.value()->products.size() != std::size_t(productCount)) {
        std::fprintf(stderr, "catalogue did not load: %s\n",
                     catalogue.hasValue()
                         ? qPrintable(QStringLiteral("%1 products")
                                          .arg(catalogue.value()->products.size()))
                     : catalogue.error()
                         ? qPrintable(AsyncHolderBase::errorText(catalogue.error()))
                         : "still loading after a minute");
        std::exit(1);
    }
    const auto& products = catalogue.value()->products;

    if (customerDisplay) {
        CustomerDisplayController& controller = CustomerDisplayController::of(scope);
        controller.start(&window);
        wait.restart();
        while (!(controller.display() && controller.display()->isVisible()) &&
               wait.elapsed() < 10'000) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        if (!controller.display()) {
            std::fprintf(stderr, "the customer display did not open\n");
            std::exit(1);
        }
        QApplication::setActiveWindow(&window);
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
    scanMs.reserve(scanCount);
    keyMs.reserve(scanCount * 13);
    clock.start();
    for (int scan = 0; scan < scanCount; ++scan) {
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
        if (scope.cartProvider().value().lines.size() > cartLines) {
            scope.cartNotifier().clear();
        }
        QApplication::processEvents();
    }
    if (customerDisplay) {
        std::printf("with the customer display: ");
    }
    std::printf("%6d products: scan Enter→cart min %.3f ms, p50 %.3f ms, p99 %.3f ms, "
                "max %.3f ms; keystroke min %.3f ms, p50 %.3f ms, p99 %.3f ms (%d scans)\n",
                productCount, percentile(scanMs, 0), percentile(scanMs, 0.5),
                percentile(scanMs, 0.99), *std::max_element(scanMs.begin(), scanMs.end()),
                percentile(keyMs, 0), percentile(keyMs, 0.5), percentile(keyMs, 0.99), scanCount);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    std::vector<char*> args(argv, argv + argc);
    QTemporaryDir configDir;
    QByteArray platform;
    for (int i = 1; i < argc; ++i) {
        customerDisplay = customerDisplay || qstrcmp(argv[i], "--customer-display") == 0;
    }
    if (customerDisplay) {
        // The offscreen platform's screens come from a file given with the platform's name.
        const QString config = configDir.filePath(QStringLiteral("screens.json"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write the screens' configuration\n");
            return 1;
        }
        file.write(R"({"screens": [)"
                   R"({"name": "cashier", "x": 0, "y": 0, "width": 1280, "height": 800},)"
                   R"({"name": "customer", "x": 1280, "y": 0, "width": 1024, "height": 600}]})");
        file.close();
        platform = "offscreen:configfile=" + config.toLocal8Bit();
        args.insert(args.begin() + 1, {const_cast<char*>("-platform"), platform.data()});
    }
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;
    QApplication app(count, args.data());
    Q_INIT_RESOURCE(resources);
    AppTheme::applyLight(app);
    // Product counts may be given on the command line; by default both sizes.
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--customer-display") == 0) {
            continue;
        }
        if (qstrcmp(argv[i], "--scans") == 0 && i + 1 < argc) {
            scanCount = std::max(1, std::atoi(argv[++i]));
        } else if (qstrcmp(argv[i], "--cart-lines") == 0 && i + 1 < argc) {
            cartLines = std::size_t(std::max(1, std::atoi(argv[++i])));
        } else {
            counts.push_back(std::atoi(argv[i]));
        }
    }
    if (counts.empty()) {
        counts = {200, 20'000};
    }
    for (const int count : counts) {
        run(count);
    }
    return 0;
}
