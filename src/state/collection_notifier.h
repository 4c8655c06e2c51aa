#pragma once

#include "core/utils/money.h"
#include "state/state_holder.h"

#include <QObject>
#include <QString>

class AppScope;

// Where the customer stands in paying for the order just placed, as the collection flows see
// it. Screens facing the customer follow it; nothing they do flows back.
struct CollectionState {
    enum class Stage {
        none,            // no collection under way
        merchantQr,      // the customer scans the shop's code
        paymentCode,     // the cashier waits for the customer's payment code
        customerPaying,  // the customer confirms the charge on the phone
        paid,            // the service proved the payment
    };

    Stage stage = Stage::none;
    // The order's amount as the cashier's collection shows it.
    Money amount;
    // What the merchant QR code holds: the picture the service made (a data URL) and the
    // payment link, exactly as the cashier's sheet has them.
    QString qrImage;
    QString codeUrl;
    // Counts the changes, so that a watcher tells a new proof from the one it saw.
    quint64 serial = 0;

    bool operator==(const CollectionState&) const = default;
};

using CollectionProvider = StateHolder<CollectionState>;

// The only writer of the collection state; the checkout's collection tells it each step.
// One per scope, made on first use.
class CollectionNotifier : public QObject {
    Q_OBJECT
public:
    static CollectionNotifier& of(AppScope& scope);
    explicit CollectionNotifier(QObject* parent = nullptr);

    CollectionProvider& state() { return *_state; }
    const CollectionState& value() const { return _state->value(); }

    // A collection of `orderId` for `amount` begins, or moves to another way of paying.
    void showMerchantQr(qint64 orderId, Money amount, const QString& qrImage,
                        const QString& codeUrl);
    void askForPaymentCode(qint64 orderId, Money amount);
    void customerPaying(qint64 orderId);
    // Proof of payment for the order; told again for the same order it changes nothing.
    void paid(qint64 orderId, Money amount);
    // The collection of the order ended without proof (closed, failed, unknown): nothing of
    // it stays on show. An order already paid stays paid.
    void ended(qint64 orderId);

private:
    void _publish(qint64 orderId, CollectionState next);

    CollectionProvider* _state;
    qint64 _orderId = 0;
};
