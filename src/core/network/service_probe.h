#pragma once

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>

class ApiClient;
class CancelToken;
class NetworkMonitor;
class QTimer;

struct ServiceProbeOptions {
    // Between two probes while the service answers.
    std::chrono::milliseconds healthyInterval{std::chrono::seconds(30)};
    // After the first failure; each further failure doubles it, up to `longestRetry`.
    std::chrono::milliseconds firstRetry{std::chrono::seconds(2)};
    std::chrono::milliseconds longestRetry{std::chrono::seconds(30)};
};

// Asks the merchant service, now and then, whether it answers at all. The platform only
// knows about links and routes; a service that is down, or a shop router that lost its
// uplink, must also put the terminal offline. Any HTTP answer counts as reachable (even an
// error status: the service is there); only a failure before any answer counts as down.
// Probes run only between `start()` and `stop()` (while a session exists: before sign-in
// nobody needs the answer, and a first start must not call the service unasked) and while
// the platform reports a link; the first one right away, and again when a link comes back.
class ServiceProbe : public QObject {
    Q_OBJECT
public:
    ServiceProbe(ApiClient& api, NetworkMonitor& monitor, ServiceProbeOptions options = {},
                 QObject* parent = nullptr);
    ~ServiceProbe() override;

    // The wait before the next probe after `failures` failures in a row (0: healthy).
    static std::chrono::milliseconds delayAfter(int failures, const ServiceProbeOptions& options);

    // Starts probing, at once when there is a link, taking the service as reachable until
    // a probe says otherwise; a second start changes nothing.
    void start();
    // Stops probing and cancels a probe under way; its answer is dropped.
    void stop();
    bool isActive() const { return _active; }

    int consecutiveFailures() const { return _failures; }
    bool isProbing() const { return _running; }

private:
    void _onLinkChanged();
    void _halt();
    void _schedule();
    QCoro::Task<> _probe();

    ApiClient& _api;
    NetworkMonitor& _monitor;
    ServiceProbeOptions _options;
    QTimer* _timer;
    CancelToken* _cancel = nullptr;
    bool _active = false;
    bool _running = false;
    int _failures = 0;
};
