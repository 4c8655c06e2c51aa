// Money::parse over any JSON value, and over any text when the input is not JSON.
#include "core/utils/money.h"
#include "fuzz_check.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::json value = fuzzJson(data, size);
    if (value.is_discarded()) {
        value = std::string(reinterpret_cast<const char*>(data), size);
    }
    const Money money = Money::parse(value);
    FUZZ_CHECK(money.fen() <= Money::kLimit && money.fen() >= -Money::kLimit);
    // What is printed reads back as the same amount while doubles still carry every fen.
    if (money.fen() < 10'000'000'000'000 && money.fen() > -10'000'000'000'000) {
        FUZZ_CHECK(Money::parse(nlohmann::json(money.yuan().toStdString())) == money);
    }
    // On screen the sign is a true minus before the ¥; the figure itself is the same.
    const QString yuan = money.yuan();
    FUZZ_CHECK(money.display() == (money.fen() < 0 ? QStringLiteral("−¥") + yuan.mid(1)
                                                   : QStringLiteral("¥") + yuan));
    return 0;
}
