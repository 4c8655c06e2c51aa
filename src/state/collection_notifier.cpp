/*
 * Keeps one notifier per scope and publishes each collection step into its state holder. Every
 * publish records the order id and raises serial by one. Guards drop stray steps: customerPaying
 * only follows paymentCode of the same order, and ended is ignored for another order, once paid,
 * or when nothing is under way. A repeated paid for the same order is also ignored.
 */
#include "state/collection_notifier.h"

#include "state/app_scope.h"

CollectionNotifier& CollectionNotifier::of(AppScope& scope) {
    // The notifier is a direct child of the scope's attachments object, so a later call finds the
    // same one; the first call makes it there.
    QObject& attached = scope.attachments();
    if (auto* notifier =
            attached.findChild<CollectionNotifier*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *notifier;
    }
    return *new CollectionNotifier(&attached);
}

CollectionNotifier::CollectionNotifier(QObject* parent)
    : QObject(parent), _state(new CollectionProvider(CollectionState{}, this)) {}

void CollectionNotifier::showMerchantQr(qint64 orderId, Money amount, const QString& qrImage,
                                        const QString& codeUrl) {
    CollectionState next;
    next.stage = CollectionState::Stage::merchantQr;
    next.amount = amount;
    next.qrImage = qrImage;
    next.codeUrl = codeUrl;
    _publish(orderId, std::move(next));
}

void CollectionNotifier::askForPaymentCode(qint64 orderId, Money amount) {
    CollectionState next;
    next.stage = CollectionState::Stage::paymentCode;
    next.amount = amount;
    _publish(orderId, std::move(next));
}

void CollectionNotifier::customerPaying(qint64 orderId) {
    // A late step for another order, or one that comes after the cashier switched to the merchant
    // QR, is dropped.
    if (orderId != _orderId || value().stage != CollectionState::Stage::paymentCode) {
        return;
    }
    // Copied, so the amount shown stays as it was.
    CollectionState next = value();
    next.stage = CollectionState::Stage::customerPaying;
    _publish(orderId, std::move(next));
}

void CollectionNotifier::paid(qint64 orderId, Money amount) {
    // A second proof for the same order publishes nothing, so serial stays the same and no watcher
    // sees a new payment.
    if (orderId == _orderId && value().stage == CollectionState::Stage::paid) {
        return;
    }
    CollectionState next;
    next.stage = CollectionState::Stage::paid;
    next.amount = amount;
    _publish(orderId, std::move(next));
}

void CollectionNotifier::ended(qint64 orderId) {
    if (orderId != _orderId || value().stage == CollectionState::Stage::paid ||
        value().stage == CollectionState::Stage::none) {
        return;
    }
    // Back to the default state (stage none), with the serial still raised.
    _publish(orderId, CollectionState{});
}

void CollectionNotifier::_publish(qint64 orderId, CollectionState next) {
    _orderId = orderId;
    // Counts on from the current value, e.g. 3 becomes 4. Because serial is part of equality, the
    // new state never equals the old one, even with the same stage.
    next.serial = value().serial + 1;
    _state->set(std::move(next));
}
