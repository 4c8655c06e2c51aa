#pragma once

#include "data/models/pos_shop_option.h"
#include "features/common/flow_context.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

class AppScope;
class QWidget;

// Moves the terminal to another shop of the account or another store of the shop. One per
// scope, so that a switch the service has made is followed through even when the screen
// that asked for it has gone; one switch at a time.
class ShopSwitchFlow : public QObject {
    Q_OBJECT
public:
    static ShopSwitchFlow& of(AppScope& scope);
    explicit ShopSwitchFlow(AppScope& scope, QObject* parent = nullptr);

    // The picker is being prepared or shown, or a switch is under way.
    bool isBusy() const { return _busy; }

    // Fetches the shops and stores, shows the picker over `origin` (the workspace) and runs
    // the switch chosen there.
    QCoro::Task<> _openShopPicker(QWidget* origin);
    QCoro::Task<> switchShop(FlowContext context, PosShopOption shop);
    QCoro::Task<> switchSubShop(FlowContext context, qint64 subShopId, QString name);

signals:
    void busyChanged();

private:
    void _setBusy(bool busy);

    AppScope& _scope;
    bool _busy = false;
};
