#pragma once

#include "core/utils/money.h"
#include "data/models/member.h"
#include "data/models/pos_points.h"
#include "state/pay_method.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <map>
#include <optional>
#include <vector>

class AppScope;
class CartLineList;
class CheckoutFlow;
class HoldFlow;
class CartLineRow;
class CartMemberRow;
class CartTotals;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
struct CartLine;
struct DiscountResult;
struct CartState;

// The right-hand column where the sale is shaped: lines and quantities, the lines ticked
// for a discount, the member, points, the payment method and the totals. The compact
// layout shows a pane of its own in the cart sheet; each pane keeps its own selection
// and points.
class CartPane : public QWidget {
    Q_OBJECT
public:
    explicit CartPane(AppScope& scope, QWidget* parent = nullptr);
    ~CartPane() override;

    // --- the pane's state -------------------------------------------------------------
    bool isCheckingOut() const;
    bool isHolding() const;
    // Ticked product ids in ticking order; may name products no longer in the cart.
    const std::vector<qint64>& selected() const { return _selected; }
    qint64 usedPoints() const { return _usedPoints; }
    const std::optional<PosPointsPreview>& pointsPreview() const { return _pointsPreview; }
    void setUsedPoints(qint64 points);

    // --- controls, for the workspace's shortcuts and for tests --------------------------
    QLabel* titleTag() const { return _holdTag; }
    QLabel* orderCaption() const { return _orderCaption; }
    QPushButton* clearButton() const { return _clearButton; }
    QLabel* memberName() const;
    QLabel* memberBalance() const;
    QLabel* memberDetailLabel() const;
    QPushButton* pickMemberButton() const;
    QPushButton* detachMemberButton() const;
    QWidget* emptyView() const;
    std::vector<CartLineRow*> lineRows() const;
    CartLineRow* rowFor(qint64 productId) const;
    QPushButton* payMethodPill(PayMethod method) const;
    QPushButton* discountButton() const { return _discountButton; }
    QLabel* discountHint() const { return _discountHint; }
    QLabel* discountAmount() const { return _discountAmount; }
    CartTotals* totals() const { return _totals; }
    QLabel* subtotalAmount() const;
    QWidget* discountSummaryRow() const;
    QLabel* discountSummaryAmount() const;
    QLabel* totalCaption() const;
    QLabel* totalAmount() const;
    QWidget* pointsRows() const;
    QLabel* pointsDeductionAmount() const;
    QLabel* finalAmount() const;
    QPushButton* pointsEntry() const;
    QPushButton* holdButton() const { return _holdButton; }
    QPushButton* resumeButton() const { return _resumeButton; }
    QPushButton* checkoutButton() const { return _checkoutButton; }

    // --- texts -------------------------------------------------------------------------
    static QString _balanceLabel(const Member& member);
    static QString _memberDetail(const Member& member);
    // The refusal of the member's balance as the payment method; none when it may pay.
    static std::optional<QString> _balanceBlockReason(const CartState& cart);

    // --- operations ----------------------------------------------------------------------
    QCoro::Task<> _applyDefaultPayMethod();
    void _selectPayMethod(PayMethod method);
    void _toggleSelected(qint64 productId);
    std::vector<qint64> _selectedOnCart(const CartState& cart) const;
    QCoro::Task<> _clearCart();
    Money _finalPayable(const CartState& cart) const;
    void _toast(const QString& message);
    QCoro::Task<> _openDiscount();
    QCoro::Task<> _pickMember();
    QCoro::Task<> _hydrateMember(std::optional<qint64> memberId);
    // Recharges the cart's member, then shows the balance read afterwards.
    QCoro::Task<> _recharge(Member member);
    QCoro::Task<> _probePoints(std::optional<qint64> userWeixinId);
    qint64 _pointsRatio() const;
    Money _pointsDeductionFee() const;
    QCoro::Task<> _pickPoints();

    // Checkout and collection, and held orders, run in flows of their own that outlive the
    // pane; these start them from here.
    QCoro::Task<> _checkout();
    QCoro::Task<> _holdCart();
    QCoro::Task<> _resumeCart();
    void _warnVoiceUnavailable(const QString& reason);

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
    // The payable amount after discounts, less the points, never below zero.
    Money _finalPayable(Money payable) const;
    bool _mayCheckOut() const;

    void _onOrderPlaced();
    void _onCartReplaced();

    AppScope& _scope;
    std::vector<qint64> _selected;
    qint64 _usedPoints = 0;
    std::optional<PosPointsPreview> _pointsPreview;
    bool _voiceWarned = false;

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
    // The scope's flows; they end before the scope's holders, and a pane may briefly
    // outlive them while the window closes.
    QPointer<CheckoutFlow> _checkoutFlow;
    QPointer<HoldFlow> _holdFlow;
    CartLineList* _lines = nullptr;
    CartMemberRow* _member = nullptr;
    CartTotals* _totals = nullptr;
};
