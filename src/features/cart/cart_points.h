#pragma once

#include "core/utils/money.h"
#include "data/models/pos_points.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <optional>

class AppScope;
class QWidget;

// The points step of a sale: the shop's reckoning of points for the cart's member (whether the
// shop uses them, how many the member has, what they are worth) and the points the cashier
// chose. Each pane keeps its own; the points sheet opens over `pane`.
class CartPoints : public QObject {
    Q_OBJECT
public:
    CartPoints(AppScope& scope, QWidget* pane);

    qint64 used() const { return _used; }
    const std::optional<PosPointsPreview>& preview() const { return _preview; }
    void setUsed(qint64 points);
    // The reckoning came from elsewhere (the checkout aligns the points with the service).
    void setPreview(const PosPointsPreview& preview);
    // Another member is on the cart: neither the chosen points nor the reckoning hold.
    void forgetMember();

    // What the chosen points take off.
    Money deduction() const;
    // The payable amount after discounts, less the points, never below zero.
    Money finalPayable(Money payable) const;

    // Asks the shop for its reckoning (for the member, or for no one); a failure only keeps
    // the points entry hidden.
    QCoro::Task<> probe(std::optional<qint64> memberId);
    // The points sheet, on the cart's payable amount; the points chosen replace the used.
    QCoro::Task<> pick();

signals:
    void changed();

private:
    AppScope& _scope;
    QWidget* _pane;
    qint64 _used = 0;
    std::optional<PosPointsPreview> _preview;
};
