// The shift, its summary and the daily report as the service sends them: only JsonFormatError,
// and every amount shown reads back within Money's range.
#include "data/models/pos_shift.h"
#include "fuzz_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzRecords(data, size, [](std::uint8_t pick, const nlohmann::json& value) {
        switch (pick % 4) {
        case 0: {
            const PosShiftSummary summary = PosShiftSummary::fromJson(value);
            summary.pendingAmountLabel();
            summary.unsettledLabel();
            break;
        }
        case 1:
            PosShiftState::fromJson(value);
            break;
        case 2:
            PosDailyReport::fromJson(value);
            break;
        default:
            PosShift::fromJson(value);
        }
    });
}
