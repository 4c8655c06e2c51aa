#pragma once

#include "data/models/pos_pay_record.h"
#include "data/repositories/pos_pay_repository.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class CancelToken;

// What the payment records sheet asks the service for, page aside.
struct PayRecordFilters {
    std::optional<QString> paymentMethod;  // none: every method
    QDate firstDay;
    QDate lastDay;
    QString keyword;  // trimmed

    bool operator==(const PayRecordFilters&) const = default;
};

// The file a bookkeeper opens in a spreadsheet: UTF-8 with a byte-order mark (so that Excel
// reads the Chinese), comma-separated, CRLF line ends, fields quoted where they need it.
namespace pay_records_csv {

// 时间, 金额, 收款方式, 状态, 商户单号, 操作员.
QByteArray headerLine();
// One record; the amount in yuan with two decimals, never a formula guard.
QByteArray recordLine(const PosPayRecord& record);
// A text field made safe for a spreadsheet and quoted when it has to be: a leading "=", "+",
// "-", "@" (or their full-width forms), also after leading blanks, or a leading tab or
// carriage return would start a formula, so an apostrophe goes first.
QByteArray textField(const QString& text);
QByteArray quoted(const QString& field);

}  // namespace pay_records_csv

// "收款记录-2025-03-01-至-2025-03-07.csv" in the documents folder.
QString defaultPayRecordsCsvPath(const PayRecordFilters& filters);

struct PayRecordsExportResult {
    enum class Outcome { written, cancelled, failed };

    Outcome outcome = Outcome::failed;
    qint64 count = 0;  // records written
    QString message;   // why it failed
};

// Hears the records fetched so far and how many there are in all.
using PayRecordsExportProgress = std::function<void(qint64 done, qint64 total)>;

// Fetches every page of the payment records `filters` match and writes them to `path` as CSV.
// The file appears whole or not at all: a cancel (through `cancel`, also while a page is under
// way, or by the token's end) or a failure leaves no file and asks for no further page. The
// matching records must not change while the pages are fetched; if the service's count moves,
// the export fails rather than write a file with a payment missing or twice.
QCoro::Task<PayRecordsExportResult> exportPayRecords(PosPayRepository repository,
                                                     PayRecordFilters filters, QString path,
                                                     PayRecordsExportProgress progress,
                                                     CancelToken* cancel);
