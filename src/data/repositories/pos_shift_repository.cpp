/*
 * Runs the cash shift calls over ApiClient: reading the current shift, opening one with its
 * opening cash, closing one with the counted cash, and fetching a day's report. Each call checks
 * the answer's shape first and throws an ApiException with a fixed message when that shape is
 * wrong. Each call then reads its models through readOrFail, which turns a JsonFormatError into an
 * ApiException with the reader's message. open and close build their bodies with the same helper:
 * an amount under a given key, plus notes when any are left after trimming.
 */
#include "data/repositories/pos_shift_repository.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

namespace {

// Base path of the shift calls; current and close append their own segments to it.
const QString kShifts = QStringLiteral("/api/merchant/mall/v1/shift_records");

// Reads a record, turning a field of the wrong type into a failure of the call.
template <typename Read>
auto readOrFail(Read&& read) {
    try {
        return read();
    } catch (const JsonFormatError& error) {
        throw ApiException(error.message());
    }
}

// For example, open with notes "  " sends only {"opening_cash": …}. Whitespace-only notes trim to
// empty and add no notes key.
nlohmann::json body(const char* amountKey, Money amount, const QString& notes) {
    nlohmann::json out = nlohmann::json::object();
    out[amountKey] = amount.yuanNumber();
    const QString trimmed = notes.trimmed();
    if (!trimmed.isEmpty()) {
        out["notes"] = trimmed.toStdString();
    }
    return out;
}

}  // namespace

QString PosShiftRepository::dayText(QDate date) {
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

QCoro::Task<PosShiftState> PosShiftRepository::current() {
    const nlohmann::json data = co_await _api.getData(kShifts + QStringLiteral("/current"));
    if (!data.is_object()) {
        throw ApiException(QStringLiteral("班次返回异常"));
    }
    co_return readOrFail([&] { return PosShiftState::fromJson(data); });
}

QCoro::Task<PosShift> PosShiftRepository::open(QString notes, Money openingCash) {
    const nlohmann::json data =
        co_await _api.postData(kShifts, body("opening_cash", openingCash, notes));
    // The answer must be an object with a "shift" object inside it; any other fields are ignored.
    if (!data.is_object() || !data.contains("shift") || !data["shift"].is_object()) {
        throw ApiException(QStringLiteral("开班返回异常"));
    }
    co_return readOrFail([&] { return PosShift::fromJson(data["shift"]); });
}

QCoro::Task<PosShiftClosed> PosShiftRepository::close(QString notes, qint64 shiftId,
                                                     Money countedCash) {
    // The shift id goes into the path: shift 42 is closed at …/shift_records/42/close.
    const nlohmann::json data =
        co_await _api.postData(kShifts + QStringLiteral("/%1/close").arg(shiftId),
                               body("closing_cash", countedCash, notes));
    const auto isObject = [&](const char* key) {
        return data.contains(key) && data[key].is_object();
    };
    // data is checked as an object first, before isObject looks up keys in it.
    if (!data.is_object() || !isObject("shift") || !isObject("summary")) {
        throw ApiException(QStringLiteral("交班返回异常"));
    }
    co_return readOrFail([&] {
        return PosShiftClosed{PosShift::fromJson(data["shift"]),
                              PosShiftSummary::fromJson(data["summary"])};
    });
}

QCoro::Task<PosDailyReport> PosShiftRepository::daily(QDate date) {
    nlohmann::json query = nlohmann::json::object();
    // The day goes as a query parameter, in the same form that dayText gives.
    query["date"] = dayText(date).toStdString();
    const nlohmann::json data = co_await _api.getData(
        QStringLiteral("/api/merchant/mall/v1/reports/daily"), std::move(query));
    if (!data.is_object()) {
        throw ApiException(QStringLiteral("日结返回异常"));
    }
    co_return readOrFail([&] { return PosDailyReport::fromJson(data); });
}
