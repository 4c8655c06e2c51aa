#pragma once

#include <QNetworkInformation>
#include <QObject>

#include <optional>

// Whether the terminal can reach the network. Starts online, so nothing warns before
// anyone has reported otherwise; every change of `online()` emits `changed()`.
class NetworkMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool online READ online NOTIFY changed)
public:
    explicit NetworkMonitor(QObject* parent = nullptr);

    bool online() const { return _online; }

    // One connectivity report; signals only when it changes the state.
    void setOnline(bool online);

    // Follows the platform's reachability reports from now on, starting with the current
    // one. False when the platform offers no reachability watcher; the monitor then keeps
    // whatever it is told through `setOnline`.
    bool followPlatform();

    // What a platform report means: no connection is offline, any connection (even a
    // local one) online, and an unknown state tells nothing.
    static std::optional<bool> onlineFor(QNetworkInformation::Reachability reachability);

signals:
    void changed();

private:
    void _report(QNetworkInformation::Reachability reachability);

    bool _online = true;
};
