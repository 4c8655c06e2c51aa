// DiscountDraft::fromParams over any text: never fails, and what it read writes back and
// reads again as the same draft.
#include "core/utils/discount_calculator.h"
#include "core/utils/pos_discount.h"
#include "fuzz_check.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const DiscountDraft draft = DiscountDraft::fromParams(text);

    nlohmann::json items = nlohmann::json::array();
    std::vector<DiscountLineInput> lines;
    // The params document is rebuilt from the draft: each line discount with its mall_product_id,
    // then the order discount and round-off code when they are set.
    for (const auto& [productId, discount] : draft.lines) {
        FUZZ_CHECK(!discount.value.isEmpty());
        nlohmann::json item = discount.toJson();
        item["mall_product_id"] = productId;
        items.push_back(item);
        // Each draft line gets a fixed unit price of 1999 and a quantity of 3, so its discount has
        // an amount to act on in the calculator run below.
        lines.push_back(DiscountLineInput{productId, QString(), 1999, 3, discount});
        discount.display();
    }
    nlohmann::json params = {{"items", items}};
    if (draft.order) {
        params["order"] = draft.order->toJson();
    }
    if (const auto code = draft.roundOff.code()) {
        params["round_off"] = code->toStdString();
    }
    // Reading the rebuilt params must give back an equal draft, so whatever fromParams normalises
    // must stay unchanged on a second read.
    FUZZ_CHECK(DiscountDraft::fromParams(QString::fromStdString(params.dump())) == draft);

    const DiscountResult result = DiscountCalculator::compute(lines, draft.order, draft.roundOff);
    FUZZ_CHECK(result.payableFee == result.originFee - result.discountFee);
    return 0;
}
