#pragma once

#include "sim_clock.h"
#include "sim_sign_in_throttle.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

namespace sim {

class SimDatabase;

// The signed-in operator behind a request.
struct SimCaller {
    std::int64_t adminId = 0;
    std::string tokenDigest;  // names the sign-in, e.g. to revoke it
};

// The outcome of one sign-in attempt.
struct SimSignIn {
    std::optional<std::string> token;  // none: refused
    // Above zero: refused unchecked, the account is locked this much longer.
    std::chrono::milliseconds lockedFor{0};
};

// Password hashes computed so far and the most that ever ran at once.
struct SimHashCounts {
    std::int64_t total = 0;
    int peak = 0;
};

// Sign-in, token check, permissions and sign-out over the accounts and sessions tables.
class SimAuth {
public:
    // Each hash takes tens of megabytes (libsodium's interactive Argon2id), so parallel
    // sign-ins wait for one of these slots instead of exhausting memory.
    static constexpr int kHashSlots = 2;

    SimAuth(SimDatabase& database, std::chrono::seconds tokenTtl, SimTimeSource clock = {});

    // A new bearer token; none when the account is unknown, the password wrong or the
    // account or the client's address locked after repeated failures (see
    // SimSignInThrottle).
    SimSignIn signIn(std::string_view username, std::string_view password,
                     std::string_view address);

    // The caller named by an "Authorization" header value "Bearer {token}"; none when the
    // header is missing or malformed, or the token unknown, revoked or expired.
    std::optional<SimCaller> authenticate(std::string_view authorization);

    // The label of `code` when the caller's role lacks it (the code itself without a label);
    // none when the role holds it. A super role holds every code.
    std::optional<std::string> missingPermission(const SimCaller& caller, std::string_view code);

    void signOut(const SimCaller& caller);

    SimHashCounts hashCounts() const;

private:
    bool _verify(const std::string& hash, std::string_view password);
    std::int64_t _now() const;

    SimDatabase& _database;
    std::chrono::seconds _tokenTtl;
    SimTimeSource _clock;
    SimSignInThrottle _throttle;
    std::counting_semaphore<kHashSlots> _hashSlots{kHashSlots};
    mutable std::mutex _countsMutex;
    int _hashing = 0;
    SimHashCounts _counts;
};

}  // namespace sim
