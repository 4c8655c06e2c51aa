#include "core/network/service_probe.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/cancel_token.h"
#include "core/network/network_monitor.h"

#include <QTimer>

#include <algorithm>

ServiceProbe::ServiceProbe(ApiClient& api, NetworkMonitor& monitor, ServiceProbeOptions options,
                           QObject* parent)
    : QObject(parent), _api(api), _monitor(monitor), _options(options), _timer(new QTimer(this)) {
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, [this] { _probe(); });
    connect(&_monitor, &NetworkMonitor::linkChanged, this, &ServiceProbe::_onLinkChanged);
}

ServiceProbe::~ServiceProbe() {
    if (_cancel) {
        _cancel->cancel();
    }
}

std::chrono::milliseconds ServiceProbe::delayAfter(int failures,
                                                   const ServiceProbeOptions& options) {
    if (failures <= 0) {
        return options.healthyInterval;
    }
    auto delay = options.firstRetry;
    for (int i = 1; i < failures && delay < options.longestRetry; ++i) {
        delay *= 2;
    }
    return std::min(delay, options.longestRetry);
}

void ServiceProbe::start() {
    if (_active) {
        return;
    }
    _active = true;
    // Probing starts with a session, which the service has just granted; an answer left
    // over from an earlier session must not show the new one offline.
    _monitor.setServiceReachable(true);
    _onLinkChanged();
}

void ServiceProbe::stop() {
    if (!_active) {
        return;
    }
    _active = false;
    _halt();
    _failures = 0;
}

void ServiceProbe::_halt() {
    _timer->stop();
    if (_cancel) {
        _cancel->cancel();
    }
}

void ServiceProbe::_onLinkChanged() {
    if (!_active) {
        return;
    }
    if (!_monitor.linkUp()) {
        _halt();
        return;
    }
    // A link that just came back: ask at once instead of waiting out the last delay.
    _failures = 0;
    _timer->start(0);
}

void ServiceProbe::_schedule() {
    if (_active && _monitor.linkUp()) {
        _timer->start(delayAfter(_failures, _options));
    }
}

QCoro::Task<> ServiceProbe::_probe() {
    if (_running) {
        co_return;
    }
    _running = true;
    QPointer<ServiceProbe> self(this);
    CancelToken cancel;
    _cancel = &cancel;
    // The root needs no token, so none goes with the question (a null value takes out the
    // header the client would add).
    ApiClient::RawGetOptions options{.anyStatusIsAnswer = true};
    options.headers.append(qMakePair(QByteArrayLiteral("Authorization"), QByteArray()));
    const QUrl root = _api.urlFor(QStringLiteral("/"));
    // One question lost on a loaded machine or a busy router says little: while the service
    // was answering, an unanswered probe is asked again at once, and only a second silence
    // takes the service as gone.
    const int attempts = _failures == 0 ? 2 : 1;
    std::optional<bool> reachable;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        reachable.reset();
        try {
            co_await _api.getRaw(root, &cancel, options);
            reachable = true;
        } catch (const ApiException& error) {
            // An error status is still an answer; only a failure before one means "down".
            if (!cancel.isCancelled()) {
                reachable = error.statusCode().has_value();
            }
        }
        if (!self) {
            co_return;
        }
        if (!reachable || *reachable) {
            break;
        }
    }
    _cancel = nullptr;
    _running = false;
    if (!_active) {
        co_return;
    }
    if (!reachable) {
        // Cancelled because the link went away or probing stopped; if that is already
        // undone, ask again now.
        if (_monitor.linkUp()) {
            _timer->start(0);
        }
        co_return;
    }
    _failures = *reachable ? 0 : _failures + 1;
    _monitor.setServiceReachable(*reachable);
    _schedule();
}
