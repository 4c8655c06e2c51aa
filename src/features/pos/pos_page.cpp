/*
 * Builds the cashier's workspace: a brand-coloured top bar with the shop caption, the operator
 * name and a sign-out button, above a catalogue area whose cart appears in one of two forms. Wide
 * pages show a fixed-width cart column beside the catalogue. Narrow pages hide the column and show
 * a cart bar that opens the cart as a sheet. Resizes choose the layout again, and session changes
 * refresh the caption and operator. Sign-out asks for confirmation, empties the cart, then ends
 * the session.
 */
#include "features/pos/pos_page.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "features/pos/cart_bar.h"
#include "features/pos/cart_pane.h"
#include "features/pos/confirm_dialog.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/session_notifier.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kTopBarHeight = 56;
}

PosPage::PosPage(AppScope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("posPage"));

    _catalog = new QWidget;
    _catalog->setObjectName(QStringLiteral("pageBackground"));
    _catalog->setAttribute(Qt::WA_StyledBackground);
    _cartBar = new CartBar(_scope);
    _divider = new QWidget;
    _divider->setFixedWidth(1);
    _divider->setAttribute(Qt::WA_StyledBackground);
    _divider->setStyleSheet(
        QStringLiteral("background: %1;").arg(AppTheme::css(AppTheme::border)));
    _cartPane = new CartPane(_scope);
    // The column keeps a fixed width, so any width the page gains goes to the catalogue.
    _cartPane->setFixedWidth(kCartColumnWidth);
    // In the column the pane sits on white; in the sheet the sheet's own surface shows.
    _cartPane->setAttribute(Qt::WA_StyledBackground);
    _cartPane->setStyleSheet(QStringLiteral("QWidget#cartPane { background: white; }"));

    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    // The catalogue stretches, and the cart bar sits under it at its own height; the bar is
    // visible only in the compact layout.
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
    layout->addWidget(_buildTopBar());
    layout->addLayout(work, 1);

    connect(_cartBar, &CartBar::openRequested, this, [this] { _openCartSheet(); });
    connect(&_scope.sessionProvider(), &StateNotifierBase::changed, this, &PosPage::_syncProfile);
    // Both syncs run once here, so the caption and the layout are right before the first session
    // change or resize.
    _syncProfile();
    _applyLayout();
}

QWidget* PosPage::_buildTopBar() {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setFixedHeight(kTopBarHeight);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(
        QStringLiteral("QWidget#topBar { background: %1; }").arg(AppTheme::css(AppTheme::brand)));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(20, 0, 20, 0);
    barLayout->setSpacing(12);

    auto* tile = new QLabel;
    tile->setFixedSize(34, 34);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(icons::pixmap(QStringLiteral("shop"), 20, Qt::white));
    tile->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 40); border-radius: 9px;"));
    _caption = new QLabel;
    _caption->setObjectName(QStringLiteral("shopCaption"));
    _caption->setStyleSheet(QStringLiteral("color: white; font-size: 16px; font-weight: 600;"));
    _operator = new QLabel;
    _operator->setObjectName(QStringLiteral("operatorName"));
    _operator->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
    _operator->setToolTip(QStringLiteral("操作员"));
    _logoutButton = new QPushButton(QStringLiteral("退出登录"));
    _logoutButton->setObjectName(QStringLiteral("logoutButton"));
    _logoutButton->setCursor(Qt::PointingHandCursor);
    _logoutButton->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: rgba(255, 255, 255, 36); border: none; "
        "border-radius: 8px; padding: 6px 14px; font-size: 14px; }"
        "QPushButton:hover { background: rgba(255, 255, 255, 60); }"));

    barLayout->addWidget(tile);
    barLayout->addWidget(_caption);
    barLayout->addStretch(1);
    barLayout->addWidget(_operator);
    barLayout->addWidget(_logoutButton);
    connect(_logoutButton, &QPushButton::clicked, this, [this] { _logout(); });
    return bar;
}

void PosPage::resizeEvent(QResizeEvent* event) {
    // The base handler runs first, then the layout is chosen again from the new width.
    QWidget::resizeEvent(event);
    _applyLayout();
}

void PosPage::_applyLayout() {
    // Exactly one cart form is visible: below kWideFrom the bar, otherwise the divider and the
    // column.
    _compact = width() < kWideFrom;
    _cartBar->setVisible(_compact);
    _divider->setVisible(!_compact);
    _cartPane->setVisible(!_compact);
}

QCoro::Task<> PosPage::_openCartSheet() {
    OverlayHost* host = OverlayHost::of(this);
    // Nothing opens outside an overlay host or while the cart is empty.
    if (!host || _scope.cartProvider().value().isEmpty()) {
        co_return;
    }
    // The sheet holds a pane of its own; the column's pane is hidden in this layout.
    auto* pane = new CartPane(_scope);
    co_await host->present(pane, {OverlayKind::Sheet, true, kCartSheetHeight});
}

void PosPage::_syncProfile() {
    const auto& admin = _scope.sessionProvider().value().admin;
    // With no signed-in admin, or a blank shop name, the caption falls back to the default title;
    // with no admin the operator label is empty.
    const QString shop = admin ? admin->currentShopName : QString();
    _caption->setText(shop.isEmpty() ? QStringLiteral("Brisel商城收银台") : shop);
    _operator->setText(admin ? admin->displayName() : QString());
}

QCoro::Task<> PosPage::_logout() {
    // The dialog suspends this coroutine, and this guard tells whether the page was destroyed
    // meanwhile.
    QPointer<PosPage> self(this);
    const bool confirmed = co_await showConfirmDialog(this, QStringLiteral("退出登录"),
                                                      QStringLiteral("确认退出当前收银账号？"),
                                                      QStringLiteral("退出"));
    // Nothing changes if the page is gone or the operator declines.
    if (!self || !confirmed) {
        co_return;
    }
    // From here on the scope is read through this local reference and not through the page.
    AppScope& scope = _scope;
    // The cart is emptied before sign-out starts, so it stays cleared even if sign-out throws.
    scope.cartNotifier().clear();
    try {
        co_await scope.sessionNotifier().logout();
    } catch (const std::exception&) {
        // Sign-out ignores the service's answer; only the local store can fail here,
        // and the session is cleared in memory regardless.
    }
}
