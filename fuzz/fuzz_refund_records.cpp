// After-sale requests, refundable payments and refund results: only JsonFormatError.
#include "data/models/pos_refund.h"
#include "fuzz_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzRecords(data, size, [](std::uint8_t pick, const nlohmann::json& value) {
        // Byte 0 modulo 3 picks the record family: 0, 3, 6 and so on read an after-sale request,
        // 1, 4 and so on read a payment page, and the rest read a refund result.
        switch (pick % 3) {
        case 0: {
            const PosRefund refund = PosRefund::fromJson(value);
            // The labels are built only so that their formatting runs on whatever record was
            // parsed.
            refund.amountLabel();
            refund.quantityText();
            break;
        }
        case 1:
            RefundablePayRecordPage::fromJson(value);
            break;
        default:
            PosRefundIssueResult::fromJson(value);
        }
    });
}
