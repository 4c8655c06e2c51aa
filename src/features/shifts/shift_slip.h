#pragma once

#include "data/models/pos_shift.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// A reconciliation on paper: the closed shift's slip or a day's report. Its figures are the
// rows of `summaryRows(summary)`, the same the screen shows, so paper and screen agree.
struct ShiftSlip {
    QString title;
    QStringList headerLines;  // centred under the title
    PosShiftSummary summary;
    QList<PosShift> shifts;  // one block each, under "当天班次", when `listsShifts`
    bool listsShifts = false;
    QString footer;
    QDate day;  // the day it covers: the default file name carries it
};

enum class SlipPaper { receipt80mm, a4 };

ShiftSlip closedShiftSlip(const PosShift& shift, const PosShiftSummary& summary,
                          const QString& shopLine, const QDateTime& printedAt);
ShiftSlip dailyReportSlip(QDate day, const PosDailyReport& report, const QString& shopLine,
                          const QDateTime& printedAt);

// One shift's block of the daily slip, worded as the daily report sheet words its rows.
struct SlipShiftBlock {
    QString heading;                  // the operator
    QString status;                   // "进行中" or "已交班"
    QString period;                   // "{start} ~ {end or —}"
    QStringList figures;              // "期初 ¥…", then "实点 ¥…" when counted
    QString difference;               // "差异 ¥…", empty when the service sent none
    bool differenceAbnormal = false;  // 0.01 or more either way
};
SlipShiftBlock slipShiftBlock(const PosShift& shift);
