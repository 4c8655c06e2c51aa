#pragma once

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

// A broken promise is a crash as far as the fuzzer is concerned.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

// The input as a JSON document, or discarded when it is not one.
inline nlohmann::json fuzzJson(const std::uint8_t* data, std::size_t size) {
    return nlohmann::json::parse(data, data + size, nullptr, false);
}
