/*
 * Signs operators in and issues random bearer tokens that the sessions table stores only as
 * digests. Later Authorization headers are resolved back to an admin through those digests. signIn
 * asks SimSignInThrottle before and after waiting for one of the few hash slots, hashes a decoy
 * when the name is unknown, and reports the outcome to the throttle. On success it writes a
 * session tied to the admin's current shop and sub-shop. authenticate, missingPermission and
 * signOut read or delete session rows by digest. _countsMutex guards the hashing counters shared
 * between request threads.
 */
#include "sim_auth.h"

#include "sim_crypto.h"
#include "sim_database.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

namespace sim {

namespace {

bool startsWithBearer(std::string_view value) {
    // Matched case-insensitively and followed by at least one more character. Only the header side
    // is lower-cased, so the literal must stay lower case.
    constexpr std::string_view kScheme = "bearer ";
    return value.size() > kScheme.size() &&
           std::equal(kScheme.begin(), kScheme.end(), value.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

bool isTokenShaped(std::string_view token) {
    // Exactly 64 lower-case hex characters; upper case is rejected before any database read.
    return token.size() == 64 && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Checked against when the account is unknown, so that a wrong name costs as long as a
// wrong password and does not reveal which accounts exist.
const std::string& decoyHash() {
    static std::once_flag once;
    static std::string hash;
    // Built lazily on the first unknown-name attempt; call_once makes concurrent first calls
    // compute it once.
    std::call_once(once, [] { hash = SimCrypto::hashPassword(SimCrypto::newToken()); });
    return hash;
}

// Holds one of the hash slots for as long as it lives.
class HashSlot {
public:
    explicit HashSlot(std::counting_semaphore<SimAuth::kHashSlots>& slots) : _slots(slots) {
        // Blocks until a slot is free. The destructor gives it back on every exit, including early
        // returns and exceptions.
        _slots.acquire();
    }
    ~HashSlot() { _slots.release(); }
    HashSlot(const HashSlot&) = delete;
    HashSlot& operator=(const HashSlot&) = delete;

private:
    std::counting_semaphore<SimAuth::kHashSlots>& _slots;
};

}  // namespace

SimAuth::SimAuth(SimDatabase& database, std::chrono::seconds tokenTtl, SimTimeSource clock)
    : _database(database), _tokenTtl(tokenTtl), _clock(std::move(clock)) {}

std::int64_t SimAuth::_now() const {
    // An injected clock serves tests; otherwise wall-clock milliseconds are used.
    return _clock ? _clock() : SimClock::nowMs();
}

// _hashing counts verifications in flight, and peak keeps its largest value. The only caller holds
// a HashSlot, so peak stays at most kHashSlots.
bool SimAuth::_verify(const std::string& hash, std::string_view password) {
    {
        std::lock_guard lock(_countsMutex);
        ++_counts.total;
        _counts.peak = std::max(_counts.peak, ++_hashing);
    }
    const bool matches = SimCrypto::verifyPassword(hash, password);
    std::lock_guard lock(_countsMutex);
    --_hashing;
    return matches;
}

SimHashCounts SimAuth::hashCounts() const {
    std::lock_guard lock(_countsMutex);
    return _counts;
}

SimSignIn SimAuth::signIn(std::string_view username, std::string_view password,
                          std::string_view address) {
    // This first check refuses a locked account or address before any database read or hashing.
    if (auto locked = _throttle.lockedFor(username, address, _now()); locked.count() > 0) {
        return {std::nullopt, locked};
    }
    struct Account {
        std::int64_t id;
        std::string hash;
    };
    const std::optional<Account> account =
        _database.read([&](SimConnection& db) -> std::optional<Account> {
            auto row =
                db.prepare("SELECT id, password_hash FROM admins WHERE username = ?", username);
            if (!row.step()) {
                return std::nullopt;
            }
            return Account{row.integer(0), row.text(1)};
        });

    // The slow hash check runs outside the database lock so other requests go on meanwhile.
    {
        HashSlot slot(_hashSlots);
        // Attempts that queued for a slot while the account got locked stop here unhashed.
        if (auto locked = _throttle.lockedFor(username, address, _now()); locked.count() > 0) {
            return {std::nullopt, locked};
        }
        // The `&& account` makes an unknown name fail even if the decoy hash happened to match.
        const bool matches = _verify(account ? account->hash : decoyHash(), password) && account;
        // Counted before the slot is given up, so the next waiter sees this outcome.
        if (!matches) {
            _throttle.failed(username, address, _now());
            return {};
        }
        // The success is reported before the slot is released, as a failure is.
        _throttle.succeeded(username, address);
    }

    // Only the client ever sees the raw token; the database keeps its digest.
    std::string token = SimCrypto::newToken();
    const std::int64_t now = _now();
    const std::int64_t expiresAt =
        now + std::chrono::duration_cast<std::chrono::milliseconds>(_tokenTtl).count();
    _database.write([&](SimConnection& db) {
        // Expired sessions are purged on each successful sign-in.
        db.run("DELETE FROM sessions WHERE expires_at <= ?", now);
        // Through the LEFT JOIN, sub_shop_id is NULL when the admin has no sub-shop row for its
        // current shop.
        db.run(
            "INSERT INTO sessions (token_digest, admin_id, created_at, expires_at, shop_id, "
            "sub_shop_id) SELECT ?1, a.id, ?2, ?3, a.current_shop_id, x.sub_shop_id "
            "FROM admins a LEFT JOIN admin_sub_shops x ON x.admin_id = a.id "
            "AND x.shop_id = a.current_shop_id WHERE a.id = ?4",
            SimCrypto::tokenDigest(token), now, expiresAt, account->id);
    });
    return {std::move(token), std::chrono::milliseconds(0)};
}

std::optional<SimCaller> SimAuth::authenticate(std::string_view authorization) {
    if (!startsWithBearer(authorization)) {
        return std::nullopt;
    }
    // Skips the seven characters "bearer " that startsWithBearer confirmed. Extra leading spaces
    // and trailing spaces or tabs are then trimmed.
    std::string_view token = authorization.substr(7);
    while (!token.empty() && token.front() == ' ') {
        token.remove_prefix(1);
    }
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) {
        token.remove_suffix(1);
    }
    if (!isTokenShaped(token)) {
        return std::nullopt;
    }
    std::string digest = SimCrypto::tokenDigest(token);
    const std::optional<std::int64_t> adminId =
        _database.read([&](SimConnection& db) -> std::optional<std::int64_t> {
            // An expired row is not matched even before a later sign-in purges it.
            auto row = db.prepare(
                "SELECT admin_id FROM sessions WHERE token_digest = ? AND expires_at > ?", digest,
                _now());
            if (!row.step()) {
                return std::nullopt;
            }
            return row.integer(0);
        });
    if (!adminId) {
        return std::nullopt;
    }
    // The digest travels with the caller so signOut can remove exactly this session.
    return SimCaller{*adminId, std::move(digest)};
}

std::optional<std::string> SimAuth::missingPermission(const SimCaller& caller,
                                                      std::string_view code) {
    return _database.read([&](SimConnection& db) -> std::optional<std::string> {
        // Yields 1 when the role is super or holds the code. If the admin or role row is missing,
        // no row comes back, and the code counts as missing.
        auto row = db.prepare(
            "SELECT r.is_super OR EXISTS (SELECT 1 FROM role_permissions p "
            "WHERE p.role_id = a.role_id AND p.permission = ?1) "
            "FROM admins a JOIN roles r ON r.id = a.role_id WHERE a.id = ?2",
            code, caller.adminId);
        if (row.step() && row.integer(0) != 0) {
            return std::nullopt;
        }
        auto label = db.prepare("SELECT label FROM permissions WHERE code = ?", code);
        // Falls back to the raw code when the permissions table has no label for it.
        return label.step() ? label.text(0) : std::string(code);
    });
}

void SimAuth::signOut(const SimCaller& caller) {
    _database.write([&](SimConnection& db) {
        // Only this token's session is removed; other sessions of the same admin stay valid.
        db.run("DELETE FROM sessions WHERE token_digest = ?", caller.tokenDigest);
    });
}

}  // namespace sim
