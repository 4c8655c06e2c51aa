/*
 * Writes payment records as a CSV file for a spreadsheet and drives the paged fetch that fills it.
 * The pay_records_csv helpers turn the header and each PosPayRecord into one CRLF-ended line. They
 * guard text that a spreadsheet would read as a formula and quote fields that hold commas, quotes
 * or line breaks. exportPayRecords opens a QSaveFile and writes the mark and header. It then asks
 * the repository for page after page, takes the page count from the first answer's total, and
 * writes each record, reporting progress after every page. Any cancel, fetch failure, write error
 * or shift in the total returns before commit, so the target file is only replaced by a complete
 * one.
 */
#include "features/payments/pay_records_export.h"

#include "core/api/cancel_token.h"
#include "core/utils/money.h"
#include "features/common/save_folder.h"
#include "state/async_holder.h"

#include <QDir>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

#include <exception>

namespace pay_records_csv {

namespace {

const QByteArray kLineEnd = QByteArrayLiteral("\r\n");

// Joins fields that are already encoded, so each caller must quote its fields first: the comma
// here is the only separator.
QByteArray line(const QList<QByteArray>& fields) {
    return fields.join(',') + kLineEnd;
}

bool isFormulaSign(QChar c) {
    switch (c.unicode()) {
        case u'=':
        case u'+':
        case u'-':
        case u'@':
        // Spreadsheets fold the full-width forms into the ASCII ones.
        case u'\uFF1D':
        case u'\uFF0B':
        case u'\uFF0D':
        case u'\uFF20':
            return true;
        default:
            return false;
    }
}

// Only these four characters are skipped before the sign check, so any other whitespace stops the
// scan and is taken as ordinary text.
bool isLeadingBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Spreadsheets skip leading blanks before they look for a formula's sign, and take a tab or
// a carriage return at the start as one on its own.
bool startsFormula(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    // A tab or carriage return at the start counts on its own, so a field beginning with a tab is
    // guarded even though no sign follows it.
    if (text.front() == u'\t' || text.front() == u'\r') {
        return true;
    }
    qsizetype i = 0;
    // For a field of a space, a newline and then "=1", the scan skips the two blanks and finds the
    // sign; a field of blanks alone runs off the end and is not guarded.
    while (i < text.size() && isLeadingBlank(text.at(i))) {
        ++i;
    }
    return i < text.size() && isFormulaSign(text.at(i));
}

}  // namespace

// Leaves the UTF-8 bytes bare unless a comma, quote, CR or LF would break the row. Otherwise it
// doubles every quote and wraps the whole field, so a"b becomes "a""b".
QByteArray quoted(const QString& field) {
    QByteArray bytes = field.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') &&
        !bytes.contains('\r')) {
        return bytes;
    }
    bytes.replace('"', QByteArrayLiteral("\"\""));
    return '"' + bytes + '"';
}

QByteArray textField(const QString& text) {
    // The apostrophe goes in before quoting, so it lands inside the quotes: "=1,2" becomes '=1,2
    // and, holding a comma, is then wrapped in quotes.
    return quoted(startsFormula(text) ? QLatin1Char('\'') + text : text);
}

QByteArray headerLine() {
    QList<QByteArray> fields;
    for (const char* title : {"时间", "金额", "收款方式", "状态", "订单号", "商户单号", "操作员"}) {
        fields << textField(QString::fromUtf8(title));
    }
    return line(fields);
}

QByteArray recordLine(const PosPayRecord& record) {
    // The amount only passes through quoted(), so a negative amount label keeps its leading minus.
    // Missing references become empty fields, which keeps each row at the header's seven columns.
    return line({textField(record.createdAt), quoted(record.amountLabel()),
                 textField(record.paymentMethodLabel), textField(record.statusText()),
                 textField(record.tradeNo.value_or(QString())),
                 textField(record.outTradeNo.value_or(QString())),
                 textField(record.adminName.value_or(QString()))});
}

}  // namespace pay_records_csv

// Only the first and last day, in yyyy-MM-dd form, enter the name; the method and keyword filters
// do not.
QString defaultPayRecordsCsvPath(const PayRecordFilters& filters) {
    const auto day = [](QDate date) { return date.toString(QStringLiteral("yyyy-MM-dd")); };
    const QString name =
        QStringLiteral("收款记录-%1-至-%2.csv").arg(day(filters.firstDay), day(filters.lastDay));
    return QDir(documentsFolder()).filePath(name);
}

namespace {

const QString kRecordsMoved = QStringLiteral("导出期间收款记录有变动，请重新导出");

// Rounds total up to whole pages and keeps at least one, so an empty result still gets one
// request. A total of exactly kPerPage gives 1 page; one record more gives 2.
int pageCount(qint64 total) {
    if (total <= 0) {
        return 1;
    }
    return static_cast<int>((total - 1) / PosPayRecordPage::kPerPage + 1);
}

PayRecordsExportResult failed(QString message) {
    return {PayRecordsExportResult::Outcome::failed, 0, std::move(message)};
}

PayRecordsExportResult cancelled() {
    return {PayRecordsExportResult::Outcome::cancelled, 0, {}};
}

}  // namespace

QCoro::Task<PayRecordsExportResult> exportPayRecords(PosPayRepository repository,
                                                     PayRecordFilters filters, QString path,
                                                     PayRecordsExportProgress progress,
                                                     CancelToken* cancel) {
    // A token that is gone stands for an export nobody waits for any more.
    const QPointer<CancelToken> token(cancel);
    // With a null cancel nothing can stop the export. With one, the export stops both when the
    // token is cancelled and when it has been deleted, which the QPointer detects.
    const auto stopped = [&token, watched = cancel != nullptr] {
        return watched && (!token || token->isCancelled());
    };

    // Written beside the target and renamed over it only once complete; dropped otherwise.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        co_return failed(file.errorString());
    }
    // Customers' payments: for the user alone, whatever an earlier file there allowed.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write counts as a failure, so a partly written line never passes as success.
    const auto write = [&file](const QByteArray& bytes) {
        return file.write(bytes) == bytes.size();
    };
    // The byte-order mark goes out once, ahead of the header only.
    if (!write(QByteArrayLiteral("\xEF\xBB\xBF") + pay_records_csv::headerLine())) {
        co_return failed(file.errorString());
    }

    qint64 total = 0;
    qint64 written = 0;
    // Starts at one so the loop makes the first request; the first answer then sets the real
    // count.
    int pages = 1;
    for (int page = 1; page <= pages; ++page) {
        if (stopped()) {
            co_return cancelled();
        }
        std::optional<PosPayRecordPage> answer;
        QString failure;
        try {
            answer = co_await repository.records(filters.paymentMethod, filters.firstDay,
                                                 filters.lastDay, filters.keyword, page,
                                                 token.data());
        } catch (...) {
            failure = AsyncHolderBase::errorText(std::current_exception());
        }
        // Checked again after the await, so an answer that arrives after a cancel is neither
        // written nor reported as a failure.
        if (stopped()) {
            co_return cancelled();
        }
        if (!answer) {
            co_return failed(failure);
        }
        // Every later page must report the same total as page one. A different count means records
        // came or went between requests, so pages may have shifted under the export.
        if (page == 1) {
            total = answer->totalCount;
            pages = pageCount(total);
        } else if (answer->totalCount != total) {
            co_return failed(kRecordsMoved);
        }
        for (const PosPayRecord& record : answer->records) {
            if (!write(pay_records_csv::recordLine(record))) {
                co_return failed(file.errorString());
            }
            ++written;
        }
        if (progress) {
            progress(written, total);
        }
    }
    // Catches changes the totals alone did not reveal, such as pages returning fewer rows than the
    // count promised.
    if (written != total) {
        co_return failed(kRecordsMoved);
    }
    // Only commit puts the file at path; every earlier co_return lets QSaveFile throw away what it
    // wrote.
    if (!file.commit()) {
        co_return failed(file.errorString());
    }
    co_return PayRecordsExportResult{PayRecordsExportResult::Outcome::written, written, {}};
}
