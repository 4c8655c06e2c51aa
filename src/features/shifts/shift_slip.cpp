/*
 * Builds printable slip data from shift records. slipShiftBlock turns one shift into a block of
 * status, period and cash figures. closedShiftSlip and dailyReportSlip produce whole slips that
 * begin with an optional shop line and end with a print-time footer. Only the daily slip carries
 * the shift list.
 */
#include "features/shifts/shift_slip.h"

#include "features/shifts/shift_summary_rows.h"

#include <cmath>

namespace {

// A difference counts as abnormal from one fen in either direction: -0.01 is abnormal, 0.004 is
// not.
constexpr double kDifferenceThreshold = 0.01;
const QString kNoTime = QStringLiteral("—");

// Prefixes the admin name when one is set; otherwise uses shiftOperatorName's text.
QString operatorLine(const PosShift& shift) {
    return shift.adminName ? QStringLiteral("操作员 %1").arg(*shift.adminName)
                           : shiftOperatorName(shift);
}

QString printedLine(const QDateTime& printedAt) {
    return QStringLiteral("打印时间 %1")
        .arg(printedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

}  // namespace

SlipShiftBlock slipShiftBlock(const PosShift& shift) {
    SlipShiftBlock block;
    block.heading = shiftOperatorName(shift);
    block.status = shift.isOpen() ? QStringLiteral("进行中") : QStringLiteral("已交班");
    // A shift with no end time shows a dash in place of it.
    block.period = QStringLiteral("%1 ~ %2").arg(shift.startTime, shift.endTime.value_or(kNoTime));
    block.figures << QStringLiteral("期初 %1").arg(yuanText(shift.openingCash));
    // Closing cash and difference lines appear only when the shift carries them.
    if (shift.closingCash) {
        block.figures << QStringLiteral("实点 %1").arg(yuanText(*shift.closingCash));
    }
    if (shift.cashDifference) {
        block.difference = QStringLiteral("差异 %1").arg(yuanText(*shift.cashDifference));
        block.differenceAbnormal = std::abs(*shift.cashDifference) >= kDifferenceThreshold;
    }
    return block;
}

ShiftSlip closedShiftSlip(const PosShift& shift, const PosShiftSummary& summary,
                          const QString& shopLine, const QDateTime& printedAt) {
    ShiftSlip slip;
    slip.title = QStringLiteral("交班小票");
    if (!shopLine.isEmpty()) {
        slip.headerLines << shopLine;
    }
    slip.headerLines << operatorLine(shift);
    slip.headerLines << QStringLiteral("开班 %1").arg(shift.startTime);
    slip.headerLines << QStringLiteral("交班 %1").arg(shift.endTime.value_or(kNoTime));
    if (shift.notes) {
        slip.headerLines << QStringLiteral("开班备注 %1").arg(*shift.notes);
    }
    slip.summary = summary;
    slip.footer = printedLine(printedAt);
    // The slip's day is the date at the start of the end time when that parses as an ISO date;
    // otherwise it is the print date.
    const QDate ended =
        shift.endTime ? QDate::fromString(shift.endTime->left(10), Qt::ISODate) : QDate();
    slip.day = ended.isValid() ? ended : printedAt.date();
    return slip;
}

ShiftSlip dailyReportSlip(QDate day, const PosDailyReport& report, const QString& shopLine,
                          const QDateTime& printedAt) {
    ShiftSlip slip;
    slip.title = QStringLiteral("日结报表 %1").arg(day.toString(QStringLiteral("yyyy-MM-dd")));
    if (!shopLine.isEmpty()) {
        slip.headerLines << shopLine;
    }
    slip.summary = report.summary;
    slip.shifts = report.shifts;
    // Only the daily slip lists its shifts.
    slip.listsShifts = true;
    slip.footer = printedLine(printedAt);
    slip.day = day;
    return slip;
}
