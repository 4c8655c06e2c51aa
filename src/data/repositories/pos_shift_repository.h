#pragma once

#include "core/utils/money.h"
#include "data/models/pos_shift.h"

#include <QDate>
#include <QString>

#include <QCoro/QCoroTask>

class ApiClient;

// Shifts and the daily report. Holds no state; every call throws ApiException, also for an
// answer that cannot be read.
class PosShiftRepository {
public:
    explicit PosShiftRepository(ApiClient& api) : _api(api) {}

    QCoro::Task<PosShiftState> current();
    // Notes are trimmed; empty ones are not sent.
    QCoro::Task<PosShift> open(QString notes, Money openingCash);
    QCoro::Task<PosShiftClosed> close(QString notes, qint64 shiftId, Money countedCash);
    QCoro::Task<PosDailyReport> daily(QDate date);

    // The day as the service and the report's header write it: 2025-03-07.
    static QString dayText(QDate date);

private:
    ApiClient& _api;
};
