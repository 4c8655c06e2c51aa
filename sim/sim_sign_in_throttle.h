#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sim {

// Failed sign-ins per account name. Once an account has failed `maxFailures` times within
// `window`, it is locked for `lockout`: attempts meanwhile are refused before any password
// is checked, so guessing costs the guesser time and the simulator no hashing. A success
// forgets the failures. Names that are no account are counted like any other, so the answer
// never tells which accounts exist. Safe to use from many threads.
class SimSignInThrottle {
public:
    struct Limits {
        int maxFailures = 5;
        std::chrono::milliseconds window = std::chrono::minutes(1);
        std::chrono::milliseconds lockout = std::chrono::minutes(5);
    };

    SimSignInThrottle() : SimSignInThrottle(Limits{}) {}
    explicit SimSignInThrottle(Limits limits) : _limits(limits) {}

    // How much longer the account is locked at `nowMs`; zero when it may try.
    std::chrono::milliseconds lockedFor(std::string_view account, std::int64_t nowMs);
    void failed(std::string_view account, std::int64_t nowMs);
    void succeeded(std::string_view account);

private:
    struct Entry {
        std::deque<std::int64_t> failures;  // times of the failures within the window
        std::int64_t lockedUntil = 0;
    };

    static std::string _key(std::string_view account);
    void _forgetStale(std::int64_t nowMs);

    const Limits _limits;
    std::mutex _mutex;
    std::unordered_map<std::string, Entry> _entries;
};

}  // namespace sim
