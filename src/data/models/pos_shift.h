#pragma once

#include "core/utils/money.h"

#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// Amounts below are numbers of yuan as the service sends them. Every figure shown, and
// every sum or difference of them, goes through Money (fen), never through the doubles.

// One shift: the money taken at the counter between its opening and its close.
struct PosShift {
    qint64 id = 0;
    QString status;  // "open" while the shift runs
    std::optional<qint64> adminId;
    std::optional<QString> adminName;
    QString startTime;  // as received
    std::optional<QString> endTime;
    double openingCash = 0;
    std::optional<double> closingCash;
    std::optional<double> cashDifference;
    std::optional<QString> notes;  // typed at opening; none when nothing was

    static PosShift fromJson(const nlohmann::json& data);
    bool isOpen() const { return status == QLatin1String("open"); }
    // The counted difference shows a fen or more either way, compared in fen.
    bool cashDifferenceAbnormal() const;
};

// One payment method's share of a summary, worded by the service.
struct PosPayBreakdown {
    QString label;
    qint64 count = 0;
    double amount = 0;

    static PosPayBreakdown fromJson(const nlohmann::json& data);
};

// The reconciliation figures of one shift or of one day.
struct PosShiftSummary {
    qint64 orderCount = 0;
    double revenue = 0;
    double receivedAmount = 0;
    QList<PosPayBreakdown> payBreakdown;
    double discountAmount = 0;
    qint64 pendingCount = 0;
    double pendingAmount = 0;
    double unsettledAmount = 0;
    // Additions of the books (docs/books.md); an older service leaves them at zero.
    qint64 storedValueCount = 0;
    double storedValueAmount = 0;  // recharges and member cards: received, not revenue
    qint64 refundCount = 0;
    double refundedAmount = 0;  // paid back in the scope, dated when the money went back
    std::optional<double> openingCash;
    std::optional<double> closingCash;
    std::optional<double> cashExpected;
    std::optional<double> cashDifference;

    static PosShiftSummary fromJson(const nlohmann::json& data);

    QString pendingAmountLabel() const;
    QString unsettledLabel() const;
    bool hasUnsettledGap() const;
    // A difference of a fen or more either way, in fen: what is shown is what is judged.
    bool cashDifferenceAbnormal() const;
};

// Whether a shift is running, and its figures so far.
struct PosShiftState {
    bool hasActiveShift = false;
    std::optional<PosShift> shift;
    std::optional<PosShiftSummary> summary;

    static PosShiftState fromJson(const nlohmann::json& data);
    // A running shift the sheet can show: the flag alone, without the shift, is not one.
    bool showsActiveShift() const { return hasActiveShift && shift.has_value(); }
};

// What closing a shift gives back.
struct PosShiftClosed {
    PosShift shift;
    PosShiftSummary summary;
};

// One calendar day: its totals and every shift opened that day.
struct PosDailyReport {
    PosShiftSummary summary;
    QList<PosShift> shifts;

    static PosDailyReport fromJson(const nlohmann::json& data);
};

// A cash figure of the reconciliation, in fen: the service's number of yuan rounded to the
// fen, so that -0.004 shows as 0.00, never "-0.00".
Money cashFigure(double yuan);
