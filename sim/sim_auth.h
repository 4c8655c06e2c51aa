#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

class SimDatabase;

// The signed-in operator behind a request.
struct SimCaller {
    std::int64_t adminId = 0;
    std::string tokenDigest;  // names the sign-in, e.g. to revoke it
};

// Sign-in, token check, permissions and sign-out over the accounts and sessions tables.
class SimAuth {
public:
    SimAuth(SimDatabase& database, std::chrono::seconds tokenTtl);

    // A new bearer token, or none when the account is unknown or the password wrong.
    std::optional<std::string> signIn(std::string_view username, std::string_view password);

    // The caller named by an "Authorization" header value "Bearer {token}"; none when the
    // header is missing or malformed, or the token unknown, revoked or expired.
    std::optional<SimCaller> authenticate(std::string_view authorization);

    // The label of `code` when the caller's role lacks it (the code itself without a label);
    // none when the role holds it. A super role holds every code.
    std::optional<std::string> missingPermission(const SimCaller& caller, std::string_view code);

    void signOut(const SimCaller& caller);

private:
    SimDatabase& _database;
    std::chrono::seconds _tokenTtl;
};

}  // namespace sim
