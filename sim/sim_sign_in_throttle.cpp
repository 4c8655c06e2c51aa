#include "sim_sign_in_throttle.h"

#include "sim_crypto.h"

#include <algorithm>

namespace sim {

namespace {

// Above this many entries, entries with nothing left to remember are dropped.
constexpr std::size_t kTrackedEntries = 1024;

}  // namespace

std::string SimSignInThrottle::_accountKey(std::string_view account, std::string_view address) {
    // A fixed-size digest: a request may send a name of any length.
    // Built by appends: GCC 12 at -O3 misreads `"n" + std::string&&` as an overlapping copy.
    std::string key = "n";
    key += SimCrypto::tokenDigest(account);
    key += '@';
    key += address;
    return key;
}

std::string SimSignInThrottle::_addressKey(std::string_view address) {
    std::string key = "a@";
    key += address;
    return key;
}

std::int64_t SimSignInThrottle::_lockedUntil(const std::string& key, std::int64_t nowMs) const {
    const auto found = _entries.find(key);
    return found == _entries.end() || found->second.lockedUntil <= nowMs
               ? 0
               : found->second.lockedUntil;
}

std::chrono::milliseconds SimSignInThrottle::lockedFor(std::string_view account,
                                                       std::string_view address,
                                                       std::int64_t nowMs) {
    const std::string accountKey = _accountKey(account, address);
    const std::string addressKey = _addressKey(address);
    std::lock_guard lock(_mutex);
    const std::int64_t until =
        std::max(_lockedUntil(accountKey, nowMs), _lockedUntil(addressKey, nowMs));
    return std::chrono::milliseconds(until == 0 ? 0 : until - nowMs);
}

void SimSignInThrottle::_count(const std::string& key, int maxFailures, std::int64_t nowMs) {
    Entry& entry = _entries[key];
    entry.failures.push_back(nowMs);
    while (!entry.failures.empty() && entry.failures.front() <= nowMs - _limits.window.count()) {
        entry.failures.pop_front();
    }
    if (static_cast<int>(entry.failures.size()) >= maxFailures) {
        entry.lockedUntil = nowMs + _limits.lockout.count();
        // The lock ends with a clean slate: the next failure starts a new count.
        entry.failures.clear();
    }
}

void SimSignInThrottle::failed(std::string_view account, std::string_view address,
                               std::int64_t nowMs) {
    const std::string accountKey = _accountKey(account, address);
    const std::string addressKey = _addressKey(address);
    std::lock_guard lock(_mutex);
    if (_entries.size() >= kTrackedEntries) {
        _forgetStale(nowMs);
    }
    _count(accountKey, _limits.maxFailures, nowMs);
    _count(addressKey, _limits.maxAddressFailures, nowMs);
}

void SimSignInThrottle::succeeded(std::string_view account, std::string_view address) {
    const std::string key = _accountKey(account, address);
    std::lock_guard lock(_mutex);
    // The address keeps its count: a right password for one name says nothing of the guesses
    // it made at others.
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
