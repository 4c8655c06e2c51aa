#pragma once

#include <QWidget>

#include <functional>

class NetworkMonitor;
class QLabel;

// The strip above the top bar while the network is down. It takes no room while the
// network is up; when the network comes back after an outage it disappears and runs
// `onRestored` once for that outage.
class OfflineBanner : public QWidget {
    Q_OBJECT
public:
    OfflineBanner(NetworkMonitor& monitor, std::function<void()> onRestored,
                  QWidget* parent = nullptr);

    bool wasOffline() const { return _wasOffline; }
    QString text() const;

private:
    void _sync();

    NetworkMonitor& _monitor;
    std::function<void()> _onRestored;
    bool _wasOffline = false;
    QLabel* _text;
};
