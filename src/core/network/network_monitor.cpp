/*
 * Tracks two flags, a platform link and the service's reachability, and the terminal counts as
 * online only when both are set. Both setters funnel through `_set`, which emits `linkChanged`
 * when the link flag moves and `changed` only when the combined state flips. `followPlatform`
 * feeds the platform's reachability reports through `onlineFor` into `setOnline`.
 */
#include "core/network/network_monitor.h"

NetworkMonitor::NetworkMonitor(QObject* parent) : QObject(parent) {}

void NetworkMonitor::setOnline(bool linkUp) {
    _set(linkUp, _service);
}

void NetworkMonitor::setServiceReachable(bool reachable) {
    _set(_link, reachable);
}

void NetworkMonitor::_set(bool link, bool service) {
    // Sampled before assigning. With the service already down, a dropped link emits `linkChanged`
    // but not `changed`, since `online()` stays false.
    const bool wasOnline = online();
    const bool linkMoved = link != _link;
    _link = link;
    _service = service;
    if (linkMoved) {
        emit linkChanged();
    }
    if (online() != wasOnline) {
        emit changed();
    }
}

bool NetworkMonitor::followPlatform() {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        return false;
    }
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info) {
        return false;
    }
    connect(info, &QNetworkInformation::reachabilityChanged, this, &NetworkMonitor::_report,
            Qt::UniqueConnection);
    // Applies the current state at once, rather than waiting for the next change.
    _report(info->reachability());
    return true;
}

std::optional<bool> NetworkMonitor::onlineFor(QNetworkInformation::Reachability reachability) {
    using R = QNetworkInformation::Reachability;
    switch (reachability) {
        case R::Disconnected:
            return false;
        case R::Local:
        case R::Site:
        case R::Online:
            return true;
        case R::Unknown:
            break;
    }
    return std::nullopt;
}

void NetworkMonitor::_report(QNetworkInformation::Reachability reachability) {
    // An Unknown report leaves the last known state as it was.
    if (const auto online = onlineFor(reachability)) {
        setOnline(*online);
    }
}
