// Soak harness: a whole terminal (its window on the offscreen platform) against the simulator
// started in this process on loopback, signed in as the seeded cashier, makes N cash sales one
// after another: one to three products into the cart through the cart's notifier, the cart
// pane's own checkout button, the success dialog closed as the cashier closes it. It prints the
// resident memory after the warm-up and at the end, the time taken, and the orders the
// simulator booked; it exits non-zero when they differ from the sales or the memory grew by
// 5 MB or more. Times are figures, never verdicts.
//   cmake --preset bench && cmake --build --preset bench --target mallpos_soak
//   build/bench/bench/mallpos_soak [--sales N]
#include "app/pos_app.h"
#include "core/navigation/overlay_host.h"
#include "core/storage/file_secure_store.h"
#include "core/theme/app_theme.h"
#include "core/voice/speech_engine.h"
#include "features/auth/login_page.h"
#include "features/catalog/catalog_pane.h"
#include "features/checkout/checkout_flow.h"
#include "features/workspace/pos_page.h"
#include "sim_connection.h"
#include "sim_database.h"
#include "sim_server.h"
#include "state/app_scope.h"
#include "state/async_holder.h"
#include "state/cart_notifier.h"
#include "state/catalog_provider.h"
#include "state/shop_features_provider.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kWarmUpSales = 500;
constexpr double kGrowthLimitMb = 5.0;

// AddressSanitizer keeps freed blocks in quarantine, so its resident memory grows by design:
// there LeakSanitizer gives the verdict at exit and the growth is only printed.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kJudgeGrowth = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kJudgeGrowth = false;
#else
constexpr bool kJudgeGrowth = true;
#endif
#else
constexpr bool kJudgeGrowth = true;
#endif

// Nobody listens at a soak: the payment announcement goes nowhere, at once.
class SilentSpeechEngine : public SpeechEngine {
public:
    QCoro::Task<std::optional<QString>> unavailableReason() override { co_return std::nullopt; }
    QCoro::Task<> speak(QString) override { co_return; }
};

// Resident set of this process (server, terminal and all), in kB; -1 when unreadable.
long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// Runs the event loop as the program's own loop would, deferred deletions included (a bare
// processEvents leaves them queued, which would look like a leak), until `done` holds. The
// deadline only stops a stuck sale; it measures nothing.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 30'000) {
    QDeadlineTimer deadline(timeoutMs);
    QTimer wake;  // so that a quiet loop still looks at the deadline
    wake.start(50);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

[[noreturn]] void fail(const char* what, int sale = -1) {
    if (sale >= 0) {
        std::fprintf(stderr, "sale %d: %s\n", sale + 1, what);
    } else {
        std::fprintf(stderr, "%s\n", what);
    }
    std::exit(2);
}

struct Books {
    std::int64_t orders = 0;
    std::int64_t paidOrders = 0;
    std::int64_t payments = 0;  // successful payment records of those orders
};

std::int64_t lastOrderId(const std::filesystem::path& file) {
    sim::SimDatabase books(file);
    return books.read([](sim::SimConnection& db) {
        auto row = db.prepare("SELECT coalesce(max(id), 0) FROM orders");
        row.step();
        return row.integer(0);
    });
}

// What the simulator booked after `afterOrderId`, read from its own file.
Books booksAfter(const std::filesystem::path& file, std::int64_t afterOrderId) {
    sim::SimDatabase books(file);
    return books.read([&](sim::SimConnection& db) {
        Books counted;
        auto orders = db.prepare(
            "SELECT count(*), coalesce(sum(status = 'paid'), 0) FROM orders WHERE id > ?",
            afterOrderId);
        orders.step();
        counted.orders = orders.integer(0);
        counted.paidOrders = orders.integer(1);
        auto payments = db.prepare(
            "SELECT count(*) FROM pay_records p JOIN orders o ON o.id = p.order_id "
            "WHERE o.id > ? AND p.status = 'success'",
            afterOrderId);
        payments.step();
        counted.payments = payments.integer(0);
        return counted;
    });
}

int parseSales(int argc, char** argv) {
    int sales = 10'000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sales" && i + 1 < argc) {
            sales = std::atoi(argv[++i]);
        } else if (arg.rfind("--sales=", 0) == 0) {
            sales = std::atoi(arg.c_str() + 8);
        } else {
            std::fprintf(stderr, "usage: %s [--sales N]\n", argv[0]);
            std::exit(64);
        }
    }
    if (sales <= 0) {
        std::fprintf(stderr, "--sales wants a positive number\n");
        std::exit(64);
    }
    return sales;
}

int run(int sales) {
    QTemporaryDir folder;
    sim::SimServer server({.port = 0, .dataDir = folder.filePath(QStringLiteral("sim")).toStdString()});
    server.start();

    std::int64_t requests = 0;
    int exitCode = 0;
    {
        AppScopeOptions options;
        options.config = AppConfig{QString::fromStdString(server.baseUrl())};
        options.store = std::make_unique<FileSecureStore>(folder.filePath(QStringLiteral("secure")));
        options.api.logSink = [&requests](const QString&) { ++requests; };
        options.followNetwork = false;
        options.speechEngine = std::make_unique<SilentSpeechEngine>();
        options.update.silentCheckDelay = std::nullopt;
        options.update.cacheDir = folder.filePath(QStringLiteral("updates"));
        options.update.opener = [](const QString&) {
            return std::optional<QString>(QStringLiteral("a soak opens nothing"));
        };
        AppScope scope(std::move(options));
        PosApp window(scope);
        window.resize(1280, 800);
        window.show();
        QApplication::setActiveWindow(&window);

        if (!waitFor([&] { return qobject_cast<LoginPage*>(window.currentPage()) != nullptr; })) {
            fail("the sign-in page did not come");
        }
        auto* account = window.findChild<QLineEdit*>(QStringLiteral("accountField"));
        auto* password = window.findChild<QLineEdit*>(QStringLiteral("passwordField"));
        account->setFocus();
        QTest::keyClicks(account, QStringLiteral("cashier"));
        QTest::keyClicks(password, QStringLiteral("cashier123"));
        QTest::keyClick(password, Qt::Key_Return);
        PosPage* page = nullptr;
        if (!waitFor([&] { return (page = qobject_cast<PosPage*>(window.currentPage())); })) {
            fail("the cashier's sign-in did not reach the workspace");
        }
        if (!waitFor([&] {
                return page->catalogPane()->status() == AsyncStatus::loaded &&
                       scope.catalogProvider().state().hasValue();
            })) {
            fail("the catalogue did not load");
        }
        // Products whose stock is not counted, so that ten thousand sales never run out.
        std::vector<MallProduct> products;
        for (const MallProduct& product : scope.catalogProvider().state().value()->products) {
            if (!product.stock && product.salesPrice.fen() > 0) {
                products.push_back(product);
            }
        }
        if (products.size() < 3) {
            fail("the catalogue has fewer than three products without counted stock");
        }

        OverlayHost* overlay = window.overlay();
        CartNotifier& cart = scope.cartNotifier();
        CheckoutFlow& flow = CheckoutFlow::of(scope);
        auto* checkout = page->findChild<QPushButton*>(QStringLiteral("checkoutButton"));
        if (!checkout) {
            fail("the cart pane has no checkout button");
        }
        const std::int64_t before = lastOrderId(server.databaseFile());
        // The shop's preferred payment method is applied once the pane has asked for it.
        waitFor([&] { return scope.shopFeaturesProvider().state().hasValue(); });
        cart.selectPayMethod(PayMethod::cash);

        long warmUpKb = -1;
        QElapsedTimer clock;
        clock.start();
        qint64 warmUpMs = 0;
        int made = 0;
        for (int sale = 0; sale < sales; ++sale) {
            const int lines = 1 + sale % 3;
            for (int line = 0; line < lines; ++line) {
                const std::size_t pick =
                    (std::size_t(sale) * 7 + std::size_t(line) * 5) % products.size();
                if (!cart.add(products[pick])) {
                    fail("the cart refused a product", sale);
                }
            }
            if (sale % 5 == 4) {
                cart.add(products[std::size_t(sale) % products.size()]);  // a second unit
            }
            if (!checkout->isEnabled()) {
                fail("the checkout button is disabled with a full cart", sale);
            }
            checkout->click();
            QWidget* dialog = nullptr;
            if (!waitFor([&] {
                    QWidget* top = overlay->topContent();
                    if (top && top->objectName() == QStringLiteral("paymentSuccessDialog")) {
                        dialog = top;
                    }
                    return dialog && !flow.isCheckingOut();
                })) {
                fail("no payment success after the checkout", sale);
            }
            auto* done = dialog->findChild<QPushButton*>(QStringLiteral("doneButton"));
            if (!done) {
                fail("the success dialog has no done button", sale);
            }
            done->click();
            if (!waitFor([&] { return overlay->overlayCount() == 0; })) {
                fail("the success dialog did not close", sale);
            }
            // The order took the cart; what a cashier does before the next customer.
            if (!scope.cartProvider().value().isEmpty()) {
                fail("the cart was not emptied by the order", sale);
            }
            cart.clear();
            ++made;
            if (made == kWarmUpSales || (made == sales && warmUpKb < 0)) {
                warmUpKb = residentKb();
                warmUpMs = clock.elapsed();
            }
            if (made % 1000 == 0) {
                std::printf("  %6d sales  RSS %7.1f MB  %6.1f s\n", made,
                            double(residentKb()) / 1024.0, double(clock.elapsed()) / 1000.0);
                std::fflush(stdout);
            }
        }
        const qint64 totalMs = clock.elapsed();
        const long endKb = residentKb();
        const Books books = booksAfter(server.databaseFile(), before);

        const double growthMb = double(endKb - warmUpKb) / 1024.0;
        const double seconds = double(totalMs) / 1000.0;
        const int measured = made - std::min(made, kWarmUpSales);
        std::printf("sales made:             %d\n", made);
        std::printf("orders in the books:    %lld (paid %lld, payments %lld)\n",
                    static_cast<long long>(books.orders),
                    static_cast<long long>(books.paidOrders),
                    static_cast<long long>(books.payments));
        std::printf("requests sent:          %lld\n", static_cast<long long>(requests));
        std::printf("RSS after %d sales:    %.1f MB\n", std::min(made, kWarmUpSales),
                    double(warmUpKb) / 1024.0);
        std::printf("RSS at the end:         %.1f MB\n", double(endKb) / 1024.0);
        std::printf("growth after warm-up:   %+.2f MB over %d sales\n", growthMb, measured);
        std::printf("total time:             %.1f s\n", seconds);
        std::printf("sales per second:       %.1f\n", seconds > 0 ? made / seconds : 0.0);
        if (measured > 0 && totalMs > warmUpMs) {
            std::printf("after warm-up:          %.1f sales/s\n",
                        measured * 1000.0 / double(totalMs - warmUpMs));
        }
        const bool booked = books.orders == made && books.paidOrders == made &&
                            books.payments == made;
        const bool steady = !kJudgeGrowth || growthMb < kGrowthLimitMb;
        std::printf("%s: %s, %s\n", booked && steady ? "PASS" : "FAIL",
                    booked ? "one paid order per sale" : "the books do not match the sales",
                    !kJudgeGrowth ? "memory growth not judged under AddressSanitizer"
                    : steady      ? "memory steady"
                                  : "memory grew by 5 MB or more");
        exitCode = booked && steady ? 0 : 1;
        window.close();
    }
    server.stop();
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    const int sales = parseSales(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    AppTheme::applyLight(app);
    return run(sales);
}
