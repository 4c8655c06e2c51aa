#pragma once

#include "state/pay_method.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class AppScope;
class CartPoints;
class CartSelection;
class CheckoutFlow;
class HoldFlow;
class QWidget;
struct CartState;

// What a pane does to the sale as a whole: the payment method, clearing, the discount sheet,
// and starting the checkout, the hold and the resume, which run in the scope's flows and
// outlive the pane. Sheets and toasts open over `pane`.
class CartSaleFlow : public QObject {
    Q_OBJECT
public:
    CartSaleFlow(AppScope& scope, QWidget* pane, CartSelection& selection, CartPoints& points);

    bool isCheckingOut() const;
    bool isHolding() const;

    // The refusal of the member's balance as the payment method; none when it may pay.
    static std::optional<QString> balanceBlockReason(const CartState& cart);
    // Takes the method, unless it is the balance and the balance cannot pay.
    void selectPayMethod(PayMethod method);
    // The shop's preferred method, applied only over an empty cart.
    QCoro::Task<> applyDefaultPayMethod();

    // Empties the cart; a cart taken from a held order asks first.
    QCoro::Task<> clear();
    // The discount sheet, opened on the ticked lines.
    QCoro::Task<> openDiscount();

    QCoro::Task<> checkout();
    QCoro::Task<> hold();
    QCoro::Task<> resume();

signals:
    // A checkout or hold began or ended.
    void changed();

private:
    void _warnVoiceUnavailable(const QString& reason);

    AppScope& _scope;
    QWidget* _pane;
    CartSelection& _selection;
    CartPoints& _points;
    bool _voiceWarned = false;
    // The scope's flows; they end before the scope's holders, and a pane may briefly
    // outlive them while the window closes.
    QPointer<CheckoutFlow> _checkoutFlow;
    QPointer<HoldFlow> _holdFlow;
};
