// Recharge plans and results, member card levels and sales: only JsonFormatError; a plan
// answer always has limits, and amounts stay within Money's range.
#include "data/models/mall_member_level.h"
#include "data/models/pos_member_card.h"
#include "data/models/pos_recharge.h"
#include "fuzz_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzRecords(data, size, [](std::uint8_t pick, const nlohmann::json& value) {
        switch (pick % 4) {
        case 0: {
            if (!value.is_object()) {
                return;  // the repository refuses anything else before reading
            }
            const RechargePlans plans = RechargePlans::fromJson(value);
            for (const RechargePlan& plan : plans.plans) {
                FUZZ_CHECK(plan.amount.fen() <= Money::kLimit && plan.amount.fen() >= -Money::kLimit);
            }
            break;
        }
        case 1: {
            const PosRecharge recharge = PosRecharge::fromJson(value);
            recharge.amountLabel();
            FUZZ_CHECK(!(recharge.isSuccess() && recharge.isWaiting()));
            break;
        }
        case 2: {
            const MallMemberLevel level = MallMemberLevel::fromJson(value);
            level.expiryLabel();
            level.priceLabel();
            break;
        }
        default:
            PosMemberCard::fromJson(value);
        }
    });
}
