#pragma once

#include "data/models/member.h"
#include "data/models/pos_hold.h"
#include "features/common/async_kit.h"
#include "state/cart_state.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

class AppScope;
class QWidget;

// Parks the cart on the service and takes held orders back. One per scope, so a hold the
// service accepted empties the cart even when the pane that asked has closed meanwhile.
class HoldFlow : public QObject {
    Q_OBJECT
public:
    static HoldFlow& of(AppScope& scope);
    explicit HoldFlow(AppScope& scope, QObject* parent = nullptr);

    bool isHolding() const { return _holding; }

    // Holds the cart; true when the service took it and the cart was emptied.
    QCoro::Task<bool> _holdCart(QWidget* origin);
    QCoro::Task<> _resumeCart(QWidget* origin);
    std::vector<CartLine> _linesFromHold(const PosHold& hold) const;
    static std::optional<Member> _memberFromHold(const PosHold& hold);
    // Reads the member of a resumed cart again, for its balance and level.
    QCoro::Task<> _hydrateMember(std::optional<qint64> memberId);

    // Opens the hold box; replaced in tests.
    std::function<QCoro::Task<std::optional<PosHold>>(QWidget*)> holdBox;
    QCoro::Task<std::optional<PosHold>> _openHoldBox(QWidget* context);

signals:
    void holdingChanged();
    // The cart was held away or replaced by a held order: a selection made on it is void.
    void cartReplaced();

private:
    void _setHolding(bool holding);

    AppScope& _scope;
    bool _holding = false;
    // A hold whose answer was lost is sent again unchanged under its first key.
    MoneyCall<nlohmann::ordered_json> _holds;
};
