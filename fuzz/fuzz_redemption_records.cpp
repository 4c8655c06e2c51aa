// Voucher lookups and write-offs, gift cards: only JsonFormatError; totals always print.
#include "data/models/pos_redemption.h"
#include "fuzz_records.h"

// The first input byte modulo 3 picks the reader, so every byte value reaches one of the three;
// for example, 4 picks case 1.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzRecords(data, size, [](std::uint8_t pick, const nlohmann::json& value) {
        switch (pick % 3) {
        case 0: {
            const VoucherLookup lookup = VoucherLookup::fromJson(value);
            // Whatever JSON arrives, a lookup that parses must still give a total label with a
            // decimal point in it.
            FUZZ_CHECK(lookup.totalLabel().contains(QLatin1Char('.')));
            break;
        }
        case 1:
            VoucherVerifyResult::fromJson(value).totalLabel();
            break;
        default:
            GiftCard::fromJson(value);
        }
    });
}
