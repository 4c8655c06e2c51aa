#pragma once

#include "data/models/pos_order.h"
#include "data/models/pos_points.h"
#include "data/repositories/pos_pay_repository.h"
#include "features/checkout/scan_pay_sheet.h"
#include "features/checkout/merchant_qr_sheet.h"
#include "features/common/async_kit.h"
#include "features/common/flow_context.h"
#include "state/cart_state.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <optional>

class AppScope;

// Places the cart's order and collects its payment. One per scope, so a checkout goes on
// when the pane that started it closes (the compact cart sheet): the order the service
// accepted is still collected, over the window.
class CheckoutFlow : public QObject {
    Q_OBJECT
public:
    static CheckoutFlow& of(AppScope& scope);
    explicit CheckoutFlow(AppScope& scope, QObject* parent = nullptr);

    // From the press of the button to the end of the collection.
    bool isCheckingOut() const { return _checkingOut; }

    // Timings of the collection sheets; tests make them short.
    ScanPaySheetOptions scanPayOptions;
    MerchantQrSheetOptions merchantQrOptions;
    // Asks for the cash handed over (none: the cashier went back to the cart); empty, the
    // tender dialog. Tests of other paths hand over the exact amount.
    std::function<QCoro::Task<std::optional<Money>>(QWidget*, Money)> cashTender;

    // Checks out the cart with the points the pane chose; sheets and toasts go to `origin`.
    // `due` is what the pane shows as payable (after points), the figure cash is asked for;
    // without it, the cart's payable amount.
    QCoro::Task<> _checkout(QWidget* origin, qint64 usedPoints,
                            std::optional<Money> due = std::nullopt);
    QCoro::Task<qint64> _alignPoints(CartState cart, qint64 usedPoints);
    // Whether the operator runs a shift at this till; true when the service cannot say.
    QCoro::Task<bool> _tillOpen();
    QCoro::Task<> _runOnlinePay(FlowContext context, PosOrder order);
    // `tendered`: the cash handed over, whose change the dialog shows.
    void _showSuccess(const FlowContext& context, const PosOrder& order,
                      std::optional<Money> tendered = std::nullopt);
    void _showPendingNotice(const FlowContext& context, const PosOrder& order);
    QCoro::Task<bool> _runQrPay(FlowContext context, PosPayRepository repository, PosOrder order);
    // Books the order as paid by hand. Unknown: the notice that holds the counter until it is
    // checked is on show.
    QCoro::Task<MoneyOutcome> _manualPay(FlowContext context, PosPayRepository repository,
                                         PosOrder order, bool askFirst = false);
    // The customer's payment code; true when the collection is over: the money arrived (the
    // success is shown) or may have (the unknown outcome is shown). False: nothing was taken.
    QCoro::Task<bool> _collectByCode(FlowContext context, PosPayRepository repository,
                                     PosOrder order, bool cameraScanEnabled);
    QCoro::Task<ScanPayOutcome> _scanPay(FlowContext context, PosPayRepository repository,
                                         PosOrder order, bool cameraScanEnabled);
    QCoro::Task<> _announceReceived(PosOrder order);

signals:
    void checkingOutChanged();
    // The service took the order: the cart is empty, its selection and points are done with.
    void orderPlaced();
    // The service's reckoning of the points, read while checking out.
    void pointsPreviewed(const PosPointsPreview& preview);
    // The payment was received but cannot be announced; each pane tells it once.
    void voiceUnavailable(const QString& reason);

private:
    // A booking by hand as the cashier asked for it.
    struct Booking {
        qint64 orderId = 0;
        QString paymentMethod;
        bool operator==(const Booking&) const = default;
    };

    void _setCheckingOut(bool running);
    QCoro::Task<MoneyAnswer<void>> _book(PosPayRepository repository, Booking booking);
    // Holds the counter on a booking whose outcome is unknown until it is asked about again
    // or checked in the payment records.
    QCoro::Task<> _holdUnknownBooking(FlowContext context, PosPayRepository repository,
                                      PosOrder order);
    static QCoro::Task<bool> recheckBooking(
        QPointer<CheckoutFlow> flow, PosPayRepository repository, Booking booking,
        std::shared_ptr<std::optional<MoneyAnswer<void>>> learned);
    void _openPayRecords(QWidget* window);

    AppScope& _scope;
    bool _checkingOut = false;
    // The order whose checkout answer was lost: sent again unchanged, it gets the order the
    // service may already have made instead of a second one.
    MoneyCall<nlohmann::ordered_json> _orders;
    // Starting a merchant-QR collection of an order: a lost answer sent again gets the code
    // the service may already have made.
    MoneyCall<qint64> _qrStarts;
    MoneyCall<Booking> _bookings;
};
