#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sim {

// Failed sign-ins, counted per account name from each client address, and per address over
// all names. Once an account has failed `maxFailures` times within `window` from one address,
// it is locked for `lockout` from that address only: a wrong password typed elsewhere cannot
// keep its owner out. Once an address has failed `maxAddressFailures` times within `window`,
// whatever names it tried, the address is locked for `lockout`: one client cannot guess
// through many names. Locked attempts are refused before any password is checked, so guessing
// costs the guesser time and the simulator no hashing. A success forgets that account's
// failures from that address. Names that are no account are counted like any other, so the
// answer never tells which accounts exist. Safe to use from many threads.
class SimSignInThrottle {
public:
    struct Limits {
        int maxFailures = 5;
        int maxAddressFailures = 20;
        std::chrono::milliseconds window = std::chrono::minutes(1);
        std::chrono::milliseconds lockout = std::chrono::minutes(5);
    };

    SimSignInThrottle() : SimSignInThrottle(Limits{}) {}
    explicit SimSignInThrottle(Limits limits) : _limits(limits) {}

    // How much longer the account is locked for attempts from `address` at `nowMs`; zero when
    // it may try.
    std::chrono::milliseconds lockedFor(std::string_view account, std::string_view address,
                                        std::int64_t nowMs);
    void failed(std::string_view account, std::string_view address, std::int64_t nowMs);
    void succeeded(std::string_view account, std::string_view address);

private:
    struct Entry {
        std::deque<std::int64_t> failures;  // times of the failures within the window
        std::int64_t lockedUntil = 0;
    };

    static std::string _accountKey(std::string_view account, std::string_view address);
    static std::string _addressKey(std::string_view address);
    std::int64_t _lockedUntil(const std::string& key, std::int64_t nowMs) const;
    void _count(const std::string& key, int maxFailures, std::int64_t nowMs);
    void _forgetStale(std::int64_t nowMs);

    const Limits _limits;
    std::mutex _mutex;
    std::unordered_map<std::string, Entry> _entries;
};

}  // namespace sim
