#pragma once

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "data/models/pos_collection.h"
#include "features/common/collection_texts.h"
#include "features/common/records_check.h"
#include "features/members/collection_poller.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <concepts>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

class QWidget;
class SheetWidget;

// Whom a stored-value sale is for: the member on the cart, or a new customer by phone.
struct SaleCustomer {
    std::optional<qint64> memberId;
    QString phone;

    bool isSame(const SaleCustomer& other) const {
        return (memberId && other.memberId && *memberId == *other.memberId) ||
               (!phone.isEmpty() && phone == other.phone);
    }
};

enum class StoredValueKind { memberCard, recharge };

// The stored-value sales whose money may still come in: sent, and not known to have ended
// (an answer lost, a wait left open when the sheet closed, a cancel nobody confirmed). One
// per service client, so it outlives the sheets that sent them: a sheet opened afterwards
// for the same customer learns that a second sale could take the money twice.
class PayableSales : public QObject {
    Q_OBJECT
public:
    static PayableSales& of(ApiClient& api);
    using QObject::QObject;

    quint64 open(StoredValueKind kind, SaleCustomer customer);
    // Its outcome is known: paid, refused, failed or cancelled.
    void close(quint64 id);
    // Whether a sale of `kind` for `customer`, other than `except`, may still be paid.
    bool isPayable(StoredValueKind kind, const SaleCustomer& customer, quint64 except = 0) const;
    // The cashier checked the records: those sales no longer stand in the way.
    void forget(StoredValueKind kind, const SaleCustomer& customer, quint64 except = 0);

private:
    struct Entry {
        quint64 id = 0;
        StoredValueKind kind = StoredValueKind::memberCard;
        SaleCustomer customer;
    };
    std::vector<Entry> _entries;
    quint64 _last = 0;
};

// How the counter reads the answer to a stored-value sale.
enum class SaleAnswer {
    paid,     // the service took the money
    waiting,  // the customer is paying: the poller follows the payment record
    refused,  // the service answered no, or the payment did not complete
    unknown,  // no answer, or a wait with nothing to ask about: the money may have moved
};

// Shows the choice before a second sale to a customer whose earlier one may still be paid:
// true to go on (the cashier checked), false to stop; "去收款记录核对" closes `sheet` and
// opens the records through `openRecords`.
QCoro::Task<bool> clearToSellAgain(SheetWidget* sheet, StoredValueKind kind,
                                   std::function<void(QWidget*)> openRecords);


// One stored-value sale (a member card, a recharge) from the cashier's confirmation to a
// known outcome. Its Idempotency-Key belongs to the request and is kept until the outcome
// is known: after a lost answer, a wait with no payment record to ask about and a cancel
// nobody confirmed, the same request goes out again under the same key, so the service
// answers what it did instead of taking the money twice; the sheet's form holds still
// meanwhile (`isUnknown`).
template <typename Order, typename Record>
requires std::derived_from<Record, PosCollection>
class StoredValueSale : public QObject {
public:
    using Create = std::function<QCoro::Task<Record>(Order, QByteArray)>;
    struct Sent {
        SaleAnswer answer = SaleAnswer::unknown;
        std::optional<Record> record;
        QString message;  // what the form says; empty for paid and waiting
    };

    StoredValueSale(StoredValueKind kind, Create create, QObject* parent)
        : QObject(parent), _kind(kind), _create(std::move(create)) {}

    void setPayableSales(PayableSales* payable) { _payable = payable; }

    bool isSending() const { return _sending; }
    // Its outcome is unknown: only the same request may go out again.
    bool isUnknown() const { return _stage == Stage::unknown; }
    // The request whose outcome is not known yet (sent, waited on or unknown).
    const std::optional<Order>& heldOrder() const { return _order; }
    // Another sale of this kind for `customer` may still be paid.
    bool isPayableElsewhere(const SaleCustomer& customer) const {
        return _payable && _payable->isPayable(_kind, customer, _entry);
    }
    void forgetOthers(const SaleCustomer& customer) {
        if (_payable) {
            _payable->forget(_kind, customer, _entry);
        }
    }

    // Sends `order`, under the key kept for it when it is the request whose outcome is not
    // known yet. Never throws.
    QCoro::Task<Sent> send(Order order, SaleCustomer customer) {
        if (!_order || !(*_order == order)) {
            // Another request: one whose outcome is unknown stays payable in the records.
            _entry = 0;
            _stage = Stage::none;
            _order = order;
            _key = ApiClient::newIdempotencyKey();
            if (_payable) {
                _entry = _payable->open(_kind, std::move(customer));
            }
        }
        QPointer<StoredValueSale> self(this);
        const QByteArray key = _key;
        _sending = true;
        std::optional<Record> record;
        QString failure;
        bool unknown = false;
        try {
            QCoro::Task<Record> call = _create(order, key);
            record = co_await std::move(call);
        } catch (const ApiException& error) {
            failure = error.message();
            unknown = error.outcomeUnknown();
        } catch (const std::exception& error) {
            // Nothing says the service did not act on it.
            failure = QString::fromUtf8(error.what());
            unknown = true;
        }
        if (!self) {
            // Gone with its sheet: the sale stays payable for the next one to ask about.
            co_return Sent{};
        }
        _sending = false;
        if (unknown) {
            _stage = Stage::unknown;
            co_return Sent{SaleAnswer::unknown, std::nullopt, collectionUnknownText()};
        }
        if (!record) {
            _settle();
            co_return Sent{SaleAnswer::refused, std::nullopt, failure};
        }
        switch (record->start()) {
            case CollectionStart::paid:
                _settle();
                co_return Sent{SaleAnswer::paid, record, QString()};
            case CollectionStart::waiting:
                _stage = Stage::waiting;
                co_return Sent{SaleAnswer::waiting, record, QString()};
            case CollectionStart::unknown:
                // Nothing to ask about: the payment may still complete.
                _stage = Stage::unknown;
                co_return Sent{SaleAnswer::unknown, record, collectionUnknownText()};
            case CollectionStart::notCompleted:
                break;
        }
        _settle();
        co_return Sent{SaleAnswer::refused, record, QStringLiteral("收款未完成，请重试")};
    }

    // How the wait for the customer's money ended.
    void waitEnded(CollectionEnd end) {
        if (end == CollectionEnd::unconfirmed) {
            _stage = Stage::unknown;
        } else {
            _settle();
        }
    }

private:
    enum class Stage { none, waiting, unknown };

    void _settle() {
        if (_payable && _entry) {
            _payable->close(_entry);
        }
        _entry = 0;
        _order.reset();
        _stage = Stage::none;
    }

    StoredValueKind _kind;
    Create _create;
    QPointer<PayableSales> _payable;
    Stage _stage = Stage::none;
    std::optional<Order> _order;
    QByteArray _key;
    quint64 _entry = 0;
    bool _sending = false;
};
