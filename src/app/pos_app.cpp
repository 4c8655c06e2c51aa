/*
 * Root window that shows a loading page, the sign-in page or the workspace in a stacked widget,
 * chosen by the session provider's state. Each change of that state runs _sync. _sync builds a new
 * page only when the kind needed differs from the one on show, and hands it to _showPage.
 * _showPage swaps the new page in, closes the old page's overlays and deletes the old page later.
 * The first show event starts the customer display, the session bootstrap and, when configured, a
 * delayed silent update check.
 */
#include "app/pos_app.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/busy_indicator.h"
#include "features/auth/login_page.h"
#include "features/customer_display/customer_display_controller.h"
#include "features/update/update_prompt.h"
#include "features/workspace/pos_page.h"
#include "state/app_scope.h"
#include "state/session_notifier.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcApp, "mallpos.app")

namespace {

QWidget* buildLoadingPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("loadingPage"));
    page->setAttribute(Qt::WA_StyledBackground);
    page->setStyleSheet(QStringLiteral("QWidget#loadingPage { background: %1; }")
                            .arg(AppTheme::css(AppTheme::brand)));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new BusyIndicator(Qt::white, 36), 0, Qt::AlignCenter);
    return page;
}

}  // namespace

static void initResources() {
    // The symbols live in the widgets library, a static library: register them by hand.
    Q_INIT_RESOURCE(resources);
}

PosApp::PosApp(AppScope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _stack(new QStackedWidget(this)) {
    initResources();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        AppTheme::applyLight(*app);
    }
    setWindowTitle(QStringLiteral("Brisel商城收银台"));
    setMinimumSize(720, 560);
    resize(1280, 800);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_stack);

    _loading = buildLoadingPage();
    _stack->addWidget(_loading);
    _overlay = new OverlayHost(this);
    _navigator.install(this, _overlay);

    connect(&_scope.sessionProvider(), &StateNotifierBase::changed, this, &PosApp::_sync);
    // On the window's host, not a page's: the page that ended the session is gone by then.
    connect(&_scope.sessionNotifier(), &SessionNotifier::storeFailed, _overlay,
            [overlay = _overlay](const QString& message) { overlay->showToast(message); });
    // Puts up the page for whatever session state exists now, before any change signal has
    // arrived.
    _sync();
}

QWidget* PosApp::currentPage() const {
    return _stack->currentWidget();
}

void PosApp::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // showEvent runs on every show, for example after a minimise and restore; the flag keeps the
    // start-up work to the first one.
    if (_started) {
        return;
    }
    _started = true;
    // The customer's screen follows the screens from the moment the cashier's is up.
    CustomerDisplayController::of(_scope).start(this);
    // Start-up runs once the window is up, not inside its construction.
    QTimer::singleShot(0, this, [this] {
        // Coroutine lambda called at once with the scope. Nothing awaits the task it returns, so a
        // failed bootstrap is caught and logged inside it and goes nowhere else.
        [](AppScope& scope) -> QCoro::Task<> {
            try {
                co_await scope.sessionNotifier().bootstrap();
            } catch (const std::exception& error) {
                qCWarning(lcApp).noquote() << "start-up failed:" << error.what();
            }
        }(_scope);
    });
    if (const auto delay = _scope.updateOptions().silentCheckDelay) {
        QTimer::singleShot(*delay, this, [this] {
            // The window may have been hidden by the time the delay passes; in that case no check
            // runs.
            if (isVisible()) {
                UpdatePrompt::silentCheck(_scope, _navigator);
            }
        });
    }
}

void PosApp::_sync() {
    const SessionState& state = _scope.sessionProvider().value();
    if (!state.ready) {
        _showPage(nullptr);
        return;
    }
    const bool signedIn = state.admin.has_value();
    // The right kind of page is already on show, so it is kept with its state instead of being
    // rebuilt on every session change.
    if (signedIn && qobject_cast<PosPage*>(_page)) {
        return;
    }
    if (!signedIn && qobject_cast<LoginPage*>(_page)) {
        return;
    }
    _showPage(signedIn ? static_cast<QWidget*>(new PosPage(_scope))
                       : static_cast<QWidget*>(new LoginPage(_scope)));
}

void PosApp::_showPage(QWidget* page) {
    // Calling this with the page already shown, or with nullptr while the loading page is up,
    // changes nothing.
    if (_page == page) {
        return;
    }
    QWidget* old = _page;
    _page = page;
    if (page) {
        _stack->addWidget(page);
        _stack->setCurrentWidget(page);
    } else {
        _stack->setCurrentWidget(_loading);
    }
    if (old) {
        // Sheets opened from the old page belong to it; they go with it.
        _overlay->dismissPageOverlays();
        // The old page leaves the stack at once but is deleted only through deleteLater. A page
        // whose own action ended the session may still be on the call stack, and it must not be
        // deleted under itself.
        _stack->removeWidget(old);
        old->deleteLater();
    }
}
