// MallCategory::fromJson: the only failure allowed is JsonFormatError.
#include "core/api/json_reader.h"
#include "data/models/mall_category.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json value = fuzzJson(data, size);
    // Input that is not JSON is skipped, so only parsed documents reach fromJson.
    if (value.is_discarded()) {
        return 0;
    }
    try {
        const MallCategory category = MallCategory::fromJson(value);
        // The category must equal itself, so operator== has to be reflexive for anything fromJson
        // produces.
        FUZZ_CHECK(category == category);
    } catch (const JsonFormatError&) {
    }
    return 0;
}
