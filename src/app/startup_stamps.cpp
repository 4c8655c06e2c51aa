#include "app/startup_stamps.h"

#include "features/auth/login_page.h"
#include "features/catalog/catalog_grid_view.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <chrono>
#include <cstdio>

void StartupStamps::installIfAsked() {
    if (qEnvironmentVariableIsEmpty("MALLPOS_STARTUP_STAMPS")) {
        return;
    }
    auto* stamps = new StartupStamps(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(stamps);
}

StartupStamps::StartupStamps(QObject* parent) : QObject(parent) {}

bool StartupStamps::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) {
        return false;
    }
    // Opaque children cover the page itself: any paint inside it counts.
    const auto insideLoginPage = [](QWidget* painted) {
        for (QWidget* at = painted; at; at = at->parentWidget()) {
            if (qobject_cast<LoginPage*>(at)) {
                return true;
            }
        }
        return false;
    };
    if (!_signIn && insideLoginPage(widget)) {
        _signIn = true;
        _print("sign-in");
    }
    if (!_workspace) {
        // The grid paints on its viewport; a filled one has products in its model.
        auto* grid = qobject_cast<CatalogGridView*>(widget->parentWidget());
        if (grid && grid->viewport() == widget && grid->model() &&
            grid->model()->rowCount() > 0) {
            _workspace = true;
            _print("workspace");
            // The last stamp: nothing more to watch for (a restored session never shows the
            // sign-in page).
            QCoreApplication::instance()->removeEventFilter(this);
            deleteLater();
        }
    }
    return false;
}

void StartupStamps::_print(const char* what) {
    // The harness reads the same clock: on Linux the steady clock is CLOCK_MONOTONIC.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("stamp %s %lld\n", what,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stdout);
}
