/*
 * Wraps libsodium for password hashes, random bearer tokens and unkeyed BLAKE2b digests, each
 * calling init first so no caller has to. Results leave as hex or as the library's hash string.
 */
#include "sim_crypto.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace sim {

namespace {

std::string toHex(const unsigned char* bytes, std::size_t size) {
    // bin2hex writes a terminating NUL after the 2*size digits, so the string is made one longer
    // and then trimmed; 32 bytes give 64 digits.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

}  // namespace

void SimCrypto::init() {
    // sodium_init returns 1 when already initialised, so only a negative result is a failure.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

std::string SimCrypto::hashPassword(std::string_view password) {
    init();
    std::array<char, crypto_pwhash_STRBYTES> hash{};
    if (crypto_pwhash_str(hash.data(), password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("out of memory while hashing a password");
    }
    return hash.data();
}

bool SimCrypto::verifyPassword(const std::string& hash, std::string_view password) {
    init();
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string SimCrypto::newToken() {
    init();
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::string token = toHex(bytes.data(), bytes.size());
    // Only the raw bytes are wiped; the hex copy returned is the token itself.
    sodium_memzero(bytes.data(), bytes.size());
    return token;
}

std::string SimCrypto::tokenDigest(std::string_view token) {
    return digest(token);
}

std::string SimCrypto::digest(std::string_view bytes) {
    init();
    std::array<unsigned char, crypto_generichash_BYTES> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                       0);
    return toHex(hash.data(), hash.size());
}

}  // namespace sim
