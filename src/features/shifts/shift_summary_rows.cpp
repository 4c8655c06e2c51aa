/*
 * Turns a shift's or a day's summary into the ordered label–value rows that the screen block and
 * the printed slip both show, plus the yuan formatting and operator heading used beside them.
 * Optional rows appear only when their amounts or counts call for them. The till's cash figures
 * form a last group of their own, opened by a separator.
 */
#include "features/shifts/shift_summary_rows.h"

QString yuanText(double yuan) {
    return cashFigure(yuan).display();
}

QString shiftOperatorName(const PosShift& shift) {
    if (shift.adminName) {
        return *shift.adminName;
    }
    // With neither a name nor an id the heading is "操作员 " followed by nothing.
    return QStringLiteral("操作员 %1").arg(shift.adminId ? QString::number(*shift.adminId)
                                                          : QString());
}

QList<SummaryRow> summaryRows(const PosShiftSummary& summary) {
    QList<SummaryRow> rows;
    rows << SummaryRow{QStringLiteral("订单数"), QStringLiteral("%1 单").arg(summary.orderCount)};
    rows << SummaryRow{QStringLiteral("营业额"), yuanText(summary.revenue), true};
    // Recharges and member cards are money taken but not sales: beside revenue, never in it.
    if (cashFigure(summary.storedValueAmount).fen() > 0) {
        rows << SummaryRow{QStringLiteral("储值收入（%1 笔）").arg(summary.storedValueCount),
                           yuanText(summary.storedValueAmount)};
    }
    rows << SummaryRow{QStringLiteral("已收金额"), yuanText(summary.receivedAmount)};
    // What the payment records total: received less what went back, each shown.
    if (cashFigure(summary.refundedAmount).fen() > 0) {
        rows << SummaryRow{QStringLiteral("退款（%1 笔）").arg(summary.refundCount),
                           QStringLiteral("-") + yuanText(summary.refundedAmount), false, true};
        // The net figure is the difference of the two cash figures, not of the raw doubles; e.g.
        // ¥100.10 received and ¥20.05 refunded shows ¥80.05.
        rows << SummaryRow{
            QStringLiteral("净收款"),
            (cashFigure(summary.receivedAmount) - cashFigure(summary.refundedAmount)).display()};
    }
    // Unlike the two checks above, the discount is tested on the raw double, so any positive
    // amount shows, even one under a fen.
    if (summary.discountAmount > 0) {
        rows << SummaryRow{QStringLiteral("优惠合计"), yuanText(summary.discountAmount), false,
                           true};
    }
    // Only the first payment-method row opens a group, so the breakdown gets one rule however many
    // methods it lists, and an empty breakdown adds none.
    bool first = true;
    for (const PosPayBreakdown& entry : summary.payBreakdown) {
        rows << SummaryRow{QStringLiteral("%1（%2 笔）").arg(entry.label).arg(entry.count),
                           yuanText(entry.amount), false, false, first};
        first = false;
    }
    if (summary.pendingCount > 0) {
        // The fifth field opens a new group here too, and the row is in the warning colour.
        rows << SummaryRow{QStringLiteral("待收款"),
                           QStringLiteral("%1 笔 ¥%2")
                               .arg(summary.pendingCount)
                               .arg(summary.pendingAmountLabel()),
                           false, true, true};
    }
    if (summary.hasUnsettledGap()) {
        rows << SummaryRow{QStringLiteral("未结清差额"),
                           QStringLiteral("¥") + summary.unsettledLabel(), false, true};
    }
    // Closing cash and the difference join the group only when an opening float or an expected
    // cash figure is present. One of those two always adds a row first, so `cash` is never empty
    // when its front is marked.
    if (summary.openingCash || summary.cashExpected) {
        QList<SummaryRow> cash;
        if (summary.openingCash) {
            cash << SummaryRow{QStringLiteral("期初备用金"), yuanText(*summary.openingCash)};
        }
        if (summary.cashExpected) {
            cash << SummaryRow{QStringLiteral("现金应有"), yuanText(*summary.cashExpected)};
        }
        if (summary.closingCash) {
            cash << SummaryRow{QStringLiteral("实点现金"), yuanText(*summary.closingCash)};
        }
        if (summary.cashDifference) {
            cash << SummaryRow{QStringLiteral("现金差异"), yuanText(*summary.cashDifference), true,
                               summary.cashDifferenceAbnormal()};
        }
        cash.front().separatorBefore = true;
        rows << cash;
    }
    return rows;
}
