#pragma once

#include <QNetworkInformation>
#include <QObject>

#include <optional>

// Whether the terminal can reach the merchant service: the platform reports a link and
// the service answers (see ServiceProbe). Starts online, so nothing warns before anyone
// has reported otherwise; every change of `online()` emits `changed()`.
class NetworkMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool online READ online NOTIFY changed)
public:
    explicit NetworkMonitor(QObject* parent = nullptr);

    bool online() const { return _link && _service; }
    bool linkUp() const { return _link; }
    bool serviceReachable() const { return _service; }

    // One connectivity report of the platform (or of a test standing in for it).
    void setOnline(bool linkUp);
    // What the last probe of the service found.
    void setServiceReachable(bool reachable);

    // Follows the platform's reachability reports from now on, starting with the current
    // one. False when the platform offers no reachability watcher; the monitor then keeps
    // whatever it is told through `setOnline`.
    bool followPlatform();

    // What a platform report means: no connection is offline, any connection (even a
    // local one) online, and an unknown state tells nothing.
    static std::optional<bool> onlineFor(QNetworkInformation::Reachability reachability);

signals:
    void changed();
    void linkChanged();

private:
    void _report(QNetworkInformation::Reachability reachability);

    void _set(bool link, bool service);

    bool _link = true;
    bool _service = true;
};
