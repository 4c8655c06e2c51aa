#pragma once

// The workspace page as the harnesses drive it: the scope a terminal builds over the
// catalogue server (its own store, no request log, the link's state not followed) and a
// PosPage filling a 1280×800 window with its overlay, shown.
#include "core/navigation/overlay_host.h"
#include "core/storage/file_secure_store.h"
#include "features/workspace/pos_page.h"
#include "state/app_scope.h"

#include <QTemporaryDir>
#include <QWidget>

#include <memory>

namespace bench {

class WorkspacePage {
public:
    explicit WorkspacePage(const QString& baseUrl)
        : scope(options(baseUrl, _store.path())), page(new PosPage(scope, &window)) {
        window.resize(1280, 800);
        auto* host = new OverlayHost(&window);
        page->resize(window.size());
        window.show();
        host->raise();
    }

private:
    static AppScopeOptions options(const QString& baseUrl, const QString& storePath) {
        AppScopeOptions options;
        options.config = AppConfig{baseUrl};
        options.store = std::make_unique<FileSecureStore>(storePath);
        options.api.logSink = [](const QString&) {};
        options.followNetwork = false;
        return options;
    }

    QTemporaryDir _store;

public:
    AppScope scope;
    QWidget window;
    PosPage* page;  // owned by the window
};

}  // namespace bench
