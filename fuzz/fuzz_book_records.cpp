// Order history and payment records: only JsonFormatError; labels print whatever was read.
#include "data/models/pos_history_order.h"
#include "data/models/pos_pay_record.h"
#include "fuzz_records.h"

// Each input is handed to fuzzRecords along with a reader that takes a pick byte and a JSON value;
// a reader that throws anything other than JsonFormatError ends the run as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzRecords(data, size, [](std::uint8_t pick, const nlohmann::json& value) {
        // The pick byte chooses the reader by its remainder: 0, 3, 6… read one history order, 1,
        // 4, 7… a page of pay records, and every other value a single pay record.
        switch (pick % 3) {
        case 0: {
            const PosHistoryOrder order = PosHistoryOrder::fromJson(value);
            order.summaryLabel();
            break;
        }
        case 1: {
            const PosPayRecordPage page = PosPayRecordPage::fromJson(value);
            page.totalAmountLabel();
            for (const PosPayRecord& record : page.records) {
                record.amountDisplay();
                record.statusText();
                // Every record in a page must have a non-empty payment-method label.
                FUZZ_CHECK(!record.paymentMethodLabel.isEmpty());
            }
            break;
        }
        default: {
            const PosPayRecord record = PosPayRecord::fromJson(value);
            // A single record's amount display must always contain a decimal point.
            FUZZ_CHECK(record.amountDisplay().contains(QLatin1Char('.')));
        }
        }
    });
}
