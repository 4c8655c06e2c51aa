#pragma once

#include "core/utils/money.h"

#include <QWidget>

class QLabel;
class QPushButton;

// What the totals rows show, worked out by the pane once per change.
struct CartTotalsView {
    Money originFee;
    Money discountFee;
    Money payableFee;    // before points
    Money deduction;     // of the points used
    Money finalPayable;  // payable less the points, never below zero
    qint64 quantity = 0;
    bool pointsEntryShown = false;
    qint64 usedPoints = 0;
    qint64 memberPoints = 0;
    bool locked = false;  // the service is working on the cart
};

// The cart's sums: 小计, 优惠, 合计, and with points used 积分抵扣 and 应收; then the entry
// that opens the points sheet.
class CartTotals : public QWidget {
    Q_OBJECT
public:
    explicit CartTotals(QWidget* parent = nullptr);

    void setView(const CartTotalsView& view);

    QLabel* subtotalAmount() const { return _subtotal; }
    QWidget* discountSummaryRow() const { return _discountRow; }
    QLabel* discountSummaryAmount() const { return _discountSummary; }
    QLabel* totalCaption() const { return _totalCaption; }
    QLabel* totalAmount() const { return _totalAmount; }
    QWidget* pointsRows() const { return _pointsRows; }
    QLabel* pointsDeductionAmount() const { return _pointsDeduction; }
    QLabel* finalAmount() const { return _finalAmount; }
    QPushButton* pointsEntry() const { return _pointsEntry; }

signals:
    void pointsRequested();

private:
    QWidget* _entry();

    QLabel* _subtotal = nullptr;
    QWidget* _discountRow = nullptr;
    QLabel* _discountSummary = nullptr;
    QLabel* _totalCaption = nullptr;
    QLabel* _totalAmount = nullptr;
    QWidget* _pointsRows = nullptr;
    QLabel* _pointsDeduction = nullptr;
    QLabel* _finalAmount = nullptr;
    QPushButton* _pointsEntry = nullptr;
    QLabel* _entryText = nullptr;
    QLabel* _entryPoints = nullptr;
};
