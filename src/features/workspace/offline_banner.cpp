/*
 * Shows a full-width strip in the error colour while NetworkMonitor reports offline, and hides it
 * when online, running the restore callback once per outage. The constructor builds the centred
 * icon, message and hint. It then subscribes to the monitor's changed signal and syncs once, so
 * the first state is right before any signal arrives.
 */
#include "features/workspace/offline_banner.h"

#include "core/network/network_monitor.h"
#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>

OfflineBanner::OfflineBanner(NetworkMonitor& monitor, std::function<void()> onRestored,
                             QWidget* parent)
    : QWidget(parent), _monitor(monitor), _onRestored(std::move(onRestored)) {
    setObjectName(QStringLiteral("offlineBanner"));
    // Without this attribute a QWidget subclass does not paint its style-sheet background.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#offlineBanner { background: %1; }"
                                 "QLabel { color: white; background: transparent; }")
                      .arg(AppTheme::css(AppTheme::error)));

    auto* symbol = plainLabel();
    symbol->setPixmap(icons::pixmap(QStringLiteral("wifi_off"), 18, Qt::white));
    _text = plainLabel(QStringLiteral("网络已断开，正在等待恢复…"));
    _text->setObjectName(QStringLiteral("offlineText"));
    _text->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 600;"));
    auto* hint = plainLabel(QStringLiteral("断网期间无法收款，请勿重复操作"));
    hint->setObjectName(QStringLiteral("offlineHint"));
    hint->setStyleSheet(QStringLiteral("font-size: 12px; color: rgba(255, 255, 255, 210);"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 6, 20, 6);
    layout->setSpacing(8);
    // The stretches on both sides keep icon, message and hint centred in the strip.
    layout->addStretch(1);
    layout->addWidget(symbol);
    layout->addWidget(_text);
    layout->addSpacing(8);
    layout->addWidget(hint);
    layout->addStretch(1);

    connect(&_monitor, &NetworkMonitor::changed, this, &OfflineBanner::_sync);
    _sync();
}

QString OfflineBanner::text() const {
    return _text->text();
}

void OfflineBanner::_sync() {
    if (!_monitor.online()) {
        _wasOffline = true;
        setVisible(true);
        return;
    }
    // Hidden, a widget in a layout takes no room at all.
    setVisible(false);
    // Starting online never fires the callback. The flag is cleared before the call, so repeated
    // online signals, or one raised from inside the callback, run it only once per outage.
    if (_wasOffline) {
        _wasOffline = false;
        if (_onRestored) {
            _onRestored();
        }
    }
}
