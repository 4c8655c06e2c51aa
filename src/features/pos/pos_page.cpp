#include "features/pos/pos_page.h"

#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "features/pos/confirm_dialog.h"
#include "state/app_scope.h"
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

    auto* work = new QWidget;
    work->setObjectName(QStringLiteral("pageBackground"));
    work->setAttribute(Qt::WA_StyledBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(work, 1);

    connect(_logoutButton, &QPushButton::clicked, this, [this] { _logout(); });
    connect(&_scope.sessionProvider(), &StateNotifierBase::changed, this, &PosPage::_syncProfile);
    _syncProfile();
}

void PosPage::_syncProfile() {
    const auto& admin = _scope.sessionProvider().value().admin;
    const QString shop = admin ? admin->currentShopName : QString();
    _caption->setText(shop.isEmpty() ? QStringLiteral("Brisel商城收银台") : shop);
    _operator->setText(admin ? admin->displayName() : QString());
}

QCoro::Task<> PosPage::_logout() {
    QPointer<PosPage> self(this);
    const bool confirmed = co_await showConfirmDialog(this, QStringLiteral("退出登录"),
                                                      QStringLiteral("确认退出当前收银账号？"),
                                                      QStringLiteral("退出"));
    if (!self || !confirmed) {
        co_return;
    }
    AppScope& scope = _scope;
    try {
        co_await scope.sessionNotifier().logout();
    } catch (const std::exception&) {
        // Sign-out ignores the service's answer; only the local store can fail here,
        // and the session is cleared in memory regardless.
    }
}
