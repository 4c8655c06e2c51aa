#pragma once

#include "data/models/pos_shift.h"

#include <QList>
#include <QString>

// One line of a reconciliation: what the screen block and the printed slip both show.
struct SummaryRow {
    QString label;
    QString value;
    bool strong = false;          // larger and bolder
    bool warn = false;            // in the warning colour
    bool separatorBefore = false; // a rule opens a new group of rows

    bool operator==(const SummaryRow&) const = default;
};

// The rows of `summary` in their order: counts and takings, the breakdown by payment method,
// what is still to collect, then the cash of the till. Every amount is printed through Money.
QList<SummaryRow> summaryRows(const PosShiftSummary& summary);

// "¥12.34" from a number of yuan, rounded to the fen.
QString yuanText(double yuan);

// A shift's heading in lists: its operator's name, else "操作员 {id}".
QString shiftOperatorName(const PosShift& shift);
