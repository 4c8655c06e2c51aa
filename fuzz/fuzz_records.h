#pragma once

#include "core/api/json_reader.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>

// The back-office targets read one family of records each: the first byte of the input picks
// the reader, the rest is the JSON document it is given. A reader may only refuse with
// JsonFormatError; any other exception escapes and is a crash.
template <typename Read>
int fuzzRecords(const std::uint8_t* data, std::size_t size, Read&& read) {
    if (size < 1) {
        return 0;
    }
    const nlohmann::json value = fuzzJson(data + 1, size - 1);
    if (value.is_discarded()) {
        return 0;
    }
    try {
        read(data[0], value);
    } catch (const JsonFormatError&) {
    }
    return 0;
}
