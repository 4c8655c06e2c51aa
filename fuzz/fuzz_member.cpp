// Member::fromJson: the only failure allowed is JsonFormatError, and a non-member never
// carries a balance.
#include "core/api/json_reader.h"
#include "data/models/member.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json value = fuzzJson(data, size);
    if (value.is_discarded()) {
        return 0;
    }
    try {
        const Member member = Member::fromJson(value);
        FUZZ_CHECK(member.isMallMember || member.availableBalance == Money(0));
        FUZZ_CHECK(member.balanceKnown == (value.is_object() && value.contains("is_mall_member")));
        member.displayName();
    } catch (const JsonFormatError&) {
    }
    return 0;
}
