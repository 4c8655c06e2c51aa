// MallProduct::fromJson and its matchers: the only failure allowed is JsonFormatError.
#include "core/api/json_reader.h"
#include "data/models/mall_product.h"
#include "fuzz_check.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json value = fuzzJson(data, size);
    if (value.is_discarded()) {
        return 0;
    }
    try {
        const MallProduct product = MallProduct::fromJson(value);
        // For a member, the price is the sales price, unless a member price exists that is
        // positive and below the sales price. A non-member always pays the sales price.
        const Money price = product.priceFor(true);
        FUZZ_CHECK(price == product.salesPrice ||
                   (product.memberPrice && price == *product.memberPrice && price > Money(0) &&
                    price < product.salesPrice));
        FUZZ_CHECK(product.priceFor(false) == product.salesPrice);
        // No empty code may be stored.
        FUZZ_CHECK(!product.codes.contains(QString()));
        for (const QString& code : product.codes) {
            // Case folding round-trips only for ASCII (ß, ı and friends do not).
            const bool ascii =
                std::all_of(code.begin(), code.end(), [](QChar c) { return c.unicode() < 0x80; });
            // Only ASCII codes without surrounding spaces are checked. The upper-cased code must
            // still match exactly, and each code must match itself partially.
            if (ascii && code.trimmed() == code) {
                FUZZ_CHECK(product.matchesCodeExactly(code.toUpper()));
                FUZZ_CHECK(product.matchesCodePartially(code));
            }
        }
        if (product.namePinyinFull && !product.namePinyinFull->trimmed().isEmpty()) {
            const QString full = *product.namePinyinFull;
            // A full pinyin that is already lower case and trimmed must match its own product.
            if (full == full.toLower() && full == full.trimmed()) {
                FUZZ_CHECK(product.matchesPinyin(full));
            }
        }
        // These calls have no required result; they only run the matchers over arbitrary text.
        product.matchesPinyin(product.name);
        product.matchesCodePartially(product.name);
    } catch (const JsonFormatError&) {
    }
    return 0;
}
