#pragma once

#include <string>
#include <string_view>

namespace sim {

// Password hashing and token material, all from libsodium. Secrets never leave here in clear
// except the token handed once to the client that signed in.
class SimCrypto {
public:
    // Initialises libsodium; safe to call repeatedly and from several threads.
    static void init();

    // Argon2id string with its salt and limits (interactive cost), as crypto_pwhash_str makes.
    static std::string hashPassword(std::string_view password);
    static bool verifyPassword(const std::string& hash, std::string_view password);

    // A new bearer token: 32 random bytes as 64 lowercase hex digits.
    static std::string newToken();

    // What is stored instead of a token: its BLAKE2b digest in hex. A token carries 256 random
    // bits, so a fast unsalted digest is enough to make a stolen data file useless.
    static std::string tokenDigest(std::string_view token);

    // A BLAKE2b digest in hex of any bytes, to tell whether two requests carried the same body.
    static std::string digest(std::string_view bytes);
};

}  // namespace sim
