#pragma once

#include "app/pos_app.h"
#include "features/workspace/pos_top_bar.h"
#include "core/storage/file_secure_store.h"
#include "features/checkout/checkout_flow.h"
#include "state/app_scope.h"
#include "state/catalog_provider.h"
#include "support/async.h"
#include "support/cash_tender.h"
#include "support/recording_speech_engine.h"

#include <QApplication>
#include <QPushButton>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace testsupport {

// The first code of a product of the catalogue the scope holds now; empty when it is not there.
inline QString firstCodeOf(AppScope& scope, qint64 productId) {
    for (const MallProduct& product : scope.catalogProvider().state().value()->products) {
        if (product.id == productId) {
            return product.codes.front();
        }
    }
    return {};
}

// A whole terminal for one test: its own scope (service address, temporary secure
// store, silent request log) and, once `start` is called, the root window on screen.
class AppHarness {
public:
    // `adjust` changes the scope's options last (the update check, for one).
    explicit AppHarness(const QString& baseUrl, const QString& storeDir = {},
                        const std::function<void(AppScopeOptions&)>& adjust = {}) {
        _storeDir = storeDir.isEmpty() ? _temp.path() + QStringLiteral("/secure") : storeDir;
        AppScopeOptions options;
        options.config = AppConfig{baseUrl};
        options.store = std::make_unique<FileSecureStore>(_storeDir);
        options.api.logSink = [](const QString&) {};
        options.followNetwork = false;
        auto speech = std::make_unique<RecordingSpeechEngine>();
        speechEngine = speech.get();
        options.speechEngine = std::move(speech);
        // No update check unless a test asks for one, and never a real application opened.
        options.update.silentCheckDelay = std::nullopt;
        options.update.cacheDir = _temp.path() + QStringLiteral("/updates");
        options.update.opener = [](const QString&) {
            return std::optional<QString>(QStringLiteral("tests open nothing"));
        };
        if (adjust) {
            adjust(options);
        }
        scope = std::make_unique<AppScope>(std::move(options));
        // A cash sale is handed the exact amount; the tender dialog's own tests clear this.
        CheckoutFlow::of(*scope).cashTender = exactCashTender;
    }

    // The secure store folder, to prepare a saved sign-in before start-up.
    const QString& storeDir() const { return _storeDir; }

    void start() {
        window = std::make_unique<PosApp>(*scope);
        window->resize(1280, 800);
        window->show();
        QApplication::setActiveWindow(window.get());
        (void)QTest::qWaitForWindowExposed(window.get());
    }

    template <typename Page>
    Page* waitForPage(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        waitUntil([&] { return qobject_cast<Page*>(window->currentPage()) != nullptr; }, timeout);
        return qobject_cast<Page*>(window->currentPage());
    }

    template <typename T>
    T* find(const QString& name) const {
        return window->findChild<T*>(name);
    }

    // Chooses an entry of the top bar's function menu, as the operator would.
    bool chooseMenu(const QString& key) {
        auto* bar = window->findChild<PosTopBar*>();
        if (!bar) {
            return false;
        }
        bar->choose(key);
        return true;
    }

    // Clicks a button of the dialog or sheet on top.
    bool clickInOverlay(const QString& buttonName) {
        if (!waitUntil([&] { return window->overlay()->overlayCount() > 0; })) {
            return false;
        }
        auto* button = window->overlay()->topContent()->findChild<QPushButton*>(buttonName);
        if (!button) {
            return false;
        }
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    std::unique_ptr<AppScope> scope;
    std::unique_ptr<PosApp> window;
    RecordingSpeechEngine* speechEngine = nullptr;  // owned by the scope

private:
    QTemporaryDir _temp;
    QString _storeDir;
};

}  // namespace testsupport
