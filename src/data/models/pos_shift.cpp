/*
 * Reads the shift endpoints' JSON into shifts, their reconciliation summaries, the current shift
 * state and a day's report, and judges two figures of a summary. PosShiftState and PosDailyReport
 * build on PosShift::fromJson and PosShiftSummary::fromJson, so a change to those readers changes
 * every answer that embeds them. Amounts stay doubles of yuan; the labels and the cash-difference
 * checks pass them through Money, while the unsettled check compares the raw double against a
 * small tolerance.
 */
#include "data/models/pos_shift.h"

#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace {

constexpr double kUnsettledTolerance = 0.0001;

}  // namespace

// Rounds through Money::fromYuan, so a cash figure and the check on it use the same fen value.
Money cashFigure(double yuan) {
    return Money::fromYuan(yuan);
}

PosShift PosShift::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosShift shift;
    shift.id = reader.intOr("id", 0);
    shift.status = reader.text("status");
    shift.adminId = reader.optInt("admin_id");
    shift.adminName = reader.optText("admin_name");
    // Notes of only whitespace are dropped, so "  " leaves notes empty just like a missing key.
    if (auto notes = reader.optText("notes"); notes && !notes->trimmed().isEmpty()) {
        shift.notes = std::move(notes);
    }
    shift.startTime = reader.text("start_time");
    shift.endTime = reader.optText("end_time");
    shift.openingCash = reader.numberOr("opening_cash", 0);
    shift.closingCash = reader.optNumber("closing_cash");
    shift.cashDifference = reader.optNumber("cash_difference");
    return shift;
}

PosPayBreakdown PosPayBreakdown::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosPayBreakdown entry;
    entry.label = reader.text("label");
    entry.count = reader.intOr("count", 0);
    entry.amount = reader.numberOr("amount", 0);
    return entry;
}

PosShiftSummary PosShiftSummary::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosShiftSummary summary;
    summary.orderCount = reader.intOr("order_count", 0);
    summary.revenue = reader.numberOr("revenue", 0);
    summary.receivedAmount = reader.numberOr("received_amount", 0);
    // Breakdown entries are appended in the order the service lists them.
    for (const nlohmann::json& entry : reader.objects("pay_breakdown")) {
        summary.payBreakdown << PosPayBreakdown::fromJson(entry);
    }
    summary.discountAmount = reader.numberOr("discount_amount", 0);
    summary.pendingCount = reader.intOr("pending_count", 0);
    summary.pendingAmount = reader.numberOr("pending_amount", 0);
    summary.unsettledAmount = reader.numberOr("unsettled_amount", 0);
    summary.storedValueCount = reader.intOr("stored_value_count", 0);
    summary.storedValueAmount = reader.numberOr("stored_value_amount", 0);
    summary.refundCount = reader.intOr("refund_count", 0);
    summary.refundedAmount = reader.numberOr("refunded_amount", 0);
    summary.openingCash = reader.optNumber("opening_cash");
    summary.closingCash = reader.optNumber("closing_cash");
    summary.cashExpected = reader.optNumber("cash_expected");
    summary.cashDifference = reader.optNumber("cash_difference");
    return summary;
}

QString PosShiftSummary::pendingAmountLabel() const {
    return Money::fromYuan(pendingAmount).yuan();
}

QString PosShiftSummary::unsettledLabel() const {
    return Money::fromYuan(unsettledAmount).yuan();
}

bool PosShiftSummary::hasUnsettledGap() const {
    // Compared in yuan, not fen: 0.003 counts as a gap although it is under a fen.
    return std::abs(unsettledAmount) > kUnsettledTolerance;
}

bool PosShiftSummary::cashDifferenceAbnormal() const {
    // Judged on the rounded fen, not the double: -0.004 rounds to 0 fen and is normal, 0.006
    // rounds to 1 fen and is abnormal; a missing difference is never abnormal.
    return cashDifference && cashFigure(*cashDifference).fen() != 0;
}

bool PosShift::cashDifferenceAbnormal() const {
    // The same fen test as the summary's, on the shift's own difference.
    return cashDifference && cashFigure(*cashDifference).fen() != 0;
}

PosShiftState PosShiftState::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosShiftState state;
    state.hasActiveShift = reader.isTrue("has_active_shift");
    const nlohmann::json& shift = reader.raw("shift");
    // A shift or summary that is not an object, null included, is left empty; showsActiveShift
    // then reports no running shift even when the flag is set.
    if (shift.is_object()) {
        state.shift = PosShift::fromJson(shift);
    }
    const nlohmann::json& summary = reader.raw("summary");
    if (summary.is_object()) {
        state.summary = PosShiftSummary::fromJson(summary);
    }
    return state;
}

PosDailyReport PosDailyReport::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosDailyReport report;
    (void)reader.object("summary");  // an object, null or missing; anything else fails
    // After the type check above, the raw value is read, so a null or missing summary is also
    // handed to PosShiftSummary::fromJson.
    report.summary = PosShiftSummary::fromJson(reader.raw("summary"));
    // Shifts are kept in the order the service lists them.
    for (const nlohmann::json& entry : reader.objects("shifts")) {
        report.shifts << PosShift::fromJson(entry);
    }
    return report;
}
