#pragma once

#include "data/models/member.h"

#include <QObject>

#include <QCoro/QCoroTask>

class AppScope;
class CartPoints;
class QWidget;

// The member steps of a sale started from the cart: picking the member (whose points are then
// reckoned afresh) and recharging the member on the cart. Sheets open over `pane`.
class CartMemberFlow : public QObject {
    Q_OBJECT
public:
    CartMemberFlow(AppScope& scope, QWidget* pane, CartPoints& points);

    // The member sheet; the member picked goes on the cart, with no points chosen yet.
    QCoro::Task<> pick();
    // Recharges the cart's member, then shows the balance read afterwards.
    QCoro::Task<> recharge(Member member);

private:
    AppScope& _scope;
    QWidget* _pane;
    CartPoints& _points;
};
