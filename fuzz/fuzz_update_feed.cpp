// The update feed: any answer gives an offer or none, never an exception, and an offer always
// names a version and an address.
#include "core/update/version_rules.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json value = fuzzJson(data, size);
    if (value.is_discarded()) {
        return 0;
    }
    const std::optional<UpdateInfo> offer =
        version_rules::parseUpdateResponse(value, 100, QStringLiteral("1.2.0"));
    if (offer) {
        FUZZ_CHECK(!offer->versionName.isEmpty());
        FUZZ_CHECK(!offer->downloadUrl.isEmpty());
    }
    return 0;
}
