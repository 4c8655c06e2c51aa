#include "sim_sign_in_throttle.h"

#include "sim_crypto.h"

namespace sim {

namespace {

// Above this many names, entries with nothing left to remember are dropped.
constexpr std::size_t kTrackedNames = 1024;

}  // namespace

std::string SimSignInThrottle::_key(std::string_view account) {
    // A fixed-size digest: a request may send a name of any length.
    return SimCrypto::tokenDigest(account);
}

std::chrono::milliseconds SimSignInThrottle::lockedFor(std::string_view account,
                                                       std::int64_t nowMs) {
    const std::string key = _key(account);
    std::lock_guard lock(_mutex);
    const auto found = _entries.find(key);
    if (found == _entries.end() || found->second.lockedUntil <= nowMs) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(found->second.lockedUntil - nowMs);
}

void SimSignInThrottle::failed(std::string_view account, std::int64_t nowMs) {
    const std::string key = _key(account);
    std::lock_guard lock(_mutex);
    if (_entries.size() >= kTrackedNames) {
        _forgetStale(nowMs);
    }
    Entry& entry = _entries[key];
    entry.failures.push_back(nowMs);
    while (!entry.failures.empty() && entry.failures.front() <= nowMs - _limits.window.count()) {
        entry.failures.pop_front();
    }
    if (static_cast<int>(entry.failures.size()) >= _limits.maxFailures) {
        entry.lockedUntil = nowMs + _limits.lockout.count();
        // The lock ends with a clean slate: the next failure starts a new count.
        entry.failures.clear();
    }
}

void SimSignInThrottle::succeeded(std::string_view account) {
    const std::string key = _key(account);
    std::lock_guard lock(_mutex);
    _entries.erase(key);
}

void SimSignInThrottle::_forgetStale(std::int64_t nowMs) {
    for (auto it = _entries.begin(); it != _entries.end();) {
        const Entry& entry = it->second;
        const bool failuresOver =
            entry.failures.empty() || entry.failures.back() <= nowMs - _limits.window.count();
        if (failuresOver && entry.lockedUntil <= nowMs) {
            it = _entries.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace sim
