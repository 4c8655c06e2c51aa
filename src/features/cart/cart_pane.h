#pragma once

#include "state/pay_method.h"

#include <QWidget>

#include <map>

class AppScope;
class CartLineList;
class CartMemberFlow;
class CartMemberRow;
class CartPoints;
class CartSaleFlow;
class CartSelection;
class CartTotals;
class QLabel;
class QPushButton;
struct CartState;
struct DiscountResult;

// The right-hand column where the sale is shaped: lines and quantities, the lines ticked
// for a discount, the member, points, the payment method and the totals. The compact
// layout shows a pane of its own in the cart sheet; each pane keeps its own selection
// and points.
//
// The pane lays the sale out and keeps its own state (`CartSelection`, `CartPoints`); what
// the cashier starts from it runs in its flows (`CartMemberFlow`, `CartSaleFlow`), children
// of the pane found by their object names.
class CartPane : public QWidget {
    Q_OBJECT
public:
    explicit CartPane(AppScope& scope, QWidget* parent = nullptr);
    ~CartPane() override;

private:
    QWidget* _header();
    QWidget* _memberRow();
    QWidget* _linesArea();
    QWidget* _payMethodRow();
    QWidget* _discountRowWidget();
    QWidget* _summaryRow();
    QWidget* _actions();
    void _installShortcuts();
    // Runs a button's action from its shortcut, only when the button could be pressed.
    void _pressFromShortcut(QPushButton* button);

    void _sync();
    void _syncHeader(const CartState& cart);
    void _syncMember(const CartState& cart);
    void _syncLines(const CartState& cart, const DiscountResult& amounts);
    void _syncPayMethod(const CartState& cart);
    void _syncDiscount(const CartState& cart, const DiscountResult& amounts);
    void _syncSummary(const CartState& cart, const DiscountResult& amounts);
    void _syncActions(const CartState& cart, const DiscountResult& amounts);
    bool _mayCheckOut() const;

    AppScope& _scope;
    CartSelection* _selection = nullptr;
    CartPoints* _points = nullptr;
    CartMemberFlow* _memberFlow = nullptr;
    CartSaleFlow* _saleFlow = nullptr;

    QLabel* _holdTag = nullptr;
    QLabel* _orderCaption = nullptr;
    QPushButton* _clearButton = nullptr;
    std::map<PayMethod::Value, QPushButton*> _payPills;
    QPushButton* _discountButton = nullptr;
    QLabel* _discountHint = nullptr;
    QLabel* _discountAmount = nullptr;
    QPushButton* _holdButton = nullptr;
    QPushButton* _resumeButton = nullptr;
    QPushButton* _checkoutButton = nullptr;
    QWidget* _checkoutSpinner = nullptr;
    CartLineList* _lines = nullptr;
    CartMemberRow* _member = nullptr;
    CartTotals* _totals = nullptr;
};
