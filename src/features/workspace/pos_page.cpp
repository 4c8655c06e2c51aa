#include "features/workspace/pos_page.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "features/workspace/cart_bar.h"
#include "features/cart/cart_pane.h"
#include "features/catalog/catalog_pane.h"
#include "features/workspace/function_menu.h"
#include "features/workspace/offline_banner.h"
#include "features/workspace/pos_top_bar.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/catalog_provider.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kTopBarHeight = 56;

bool isTextInput(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget);
}
}  // namespace

PosPage::PosPage(AppScope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("posPage"));

    _catalog = new CatalogPane(_scope);
    _cartBar = new CartBar(_scope);
    _divider = new QWidget;
    _divider->setFixedWidth(1);
    _divider->setAttribute(Qt::WA_StyledBackground);
    _divider->setStyleSheet(
        QStringLiteral("background: %1;").arg(AppTheme::css(AppTheme::border)));
    _cartPane = new CartPane(_scope);
    _cartPane->setFixedWidth(kCartColumnWidth);
    // In the column the pane sits on white; in the sheet the sheet's own surface shows.
    _cartPane->setAttribute(Qt::WA_StyledBackground);
    _cartPane->setStyleSheet(QStringLiteral("QWidget#cartPane { background: white; }"));

    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    left->addWidget(_catalog, 1);
    left->addWidget(_cartBar);
    auto* work = new QHBoxLayout;
    work->setContentsMargins(0, 0, 0, 0);
    work->setSpacing(0);
    work->addLayout(left, 1);
    work->addWidget(_divider);
    work->addWidget(_cartPane);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _banner = new OfflineBanner(_scope.networkMonitor(), [this] { _onNetworkRestored(); });
    _topBar = new PosTopBar(_scope);
    layout->addWidget(_banner);
    layout->addWidget(_topBar);
    layout->addLayout(work, 1);

    connect(_cartBar, &CartBar::openRequested, this, [this] { _openCartSheet(); });
    connect(_topBar, &PosTopBar::menuEntryChosen, this,
            [this](const QString& key) { openMenuRoute(key, this, _scope); });
    connect(_topBar, &PosTopBar::shopPickerRequested, this,
            [this] { openMenuRoute(QStringLiteral("shop"), this, _scope); });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || (now->window() == window() && !isTextInput(now))) {
            // After the change settles: a sheet opening moves the focus in two steps.
            QTimer::singleShot(0, this, &PosPage::_reclaimFocus);
        }
    });
    _applyLayout();
}

void PosPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _watchOverlays();
    QTimer::singleShot(0, this, &PosPage::_reclaimFocus);
}

void PosPage::_watchOverlays() {
    if (OverlayHost* host = OverlayHost::of(this)) {
        connect(host, &OverlayHost::allClosed, this, &PosPage::_reclaimFocus,
                Qt::UniqueConnection);
    }
}

void PosPage::_reclaimFocus() {
    if (!isVisible() || QApplication::activePopupWidget() || QApplication::activeModalWidget()) {
        return;
    }
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        // A button took the focus on its press: moving it away before the release makes the
        // X server's pointer grab end under the button, and the click (the function menu's,
        // the caption's) never comes. Hand the keyboard back once the press is over.
        QTimer::singleShot(50, this, &PosPage::_reclaimFocus);
        return;
    }
    if (OverlayHost* host = OverlayHost::of(this); host && host->overlayCount() > 0) {
        return;
    }
    // A page over the whole window (the camera reader) keeps the keyboard while it shows.
    for (QWidget* child : window()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && child->property("holdsKeyboard").toBool()) {
            return;
        }
    }
    QWidget* focused = QApplication::focusWidget();
    if (focused && focused->window() != window()) {
        return;  // another window of the program has the keyboard
    }
    if (focused && isTextInput(focused) && isAncestorOf(focused)) {
        return;
    }
    _catalog->focusSearch();
}

void PosPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _applyLayout();
}

void PosPage::_applyLayout() {
    _compact = width() < kWideFrom;
    _cartBar->setVisible(_compact);
    _divider->setVisible(!_compact);
    _cartPane->setVisible(!_compact);
}

QCoro::Task<> PosPage::_openCartSheet() {
    OverlayHost* host = OverlayHost::of(this);
    if (!host || _scope.cartProvider().value().isEmpty()) {
        co_return;
    }
    // The sheet holds a pane of its own; the column's pane is hidden in this layout.
    auto* pane = new CartPane(_scope);
    // While the service works on the cart (a checkout or a hold under way) the sheet stays:
    // the cashier sees the answer where the request was made.
    CartNotifier& cart = _scope.cartNotifier();
    auto keepWhileLocked = [pane, &cart] { OverlayHost::setDismissible(pane, !cart.isLocked()); };
    connect(&cart, &CartNotifier::lockChanged, pane, keepWhileLocked);
    auto presented = host->present(pane, {OverlayKind::Sheet, !cart.isLocked(), kCartSheetHeight});
    co_await presented;
}

void PosPage::_onNetworkRestored() {
    _scope.catalogProvider().invalidate();
    if (OverlayHost* host = OverlayHost::of(this)) {
        host->showToast(QStringLiteral("网络已恢复，商品已刷新，请确认断网期间的操作"));
    }
}
