#pragma once

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "data/models/pos_collection.h"
#include "features/common/async_kit.h"
#include "features/common/collection_texts.h"
#include "features/common/records_check.h"
#include "features/common/sheet_widget.h"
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
#include <utility>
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


// Where a stored-value sale stands, as its sheet shows it.
enum class SalePhase { form, waiting, done };

// What the form says when a wait for the customer's money ended without it.
struct SaleEndTexts {
    QString failed;     // the service said the payment failed
    QString timedOut;   // the time limit cancelled it
    QString gaveUp;     // the cashier cancelled it ("放弃这笔"); the time-out text when empty
};

// What the member card and the recharge share, whatever they sell: where the sale stands, its
// message, and the payable records it is entered in. The sheets are views over it: they
// render on `changed`.
class StoredValueSession : public QObject {
    Q_OBJECT
public:
    StoredValueSession(StoredValueKind kind, SaleEndTexts texts, QObject* parent);

    SalePhase phase() const { return _phase; }
    const QString& message() const { return _message; }
    // The form's own message (a check that failed, a list that did not load).
    void setMessage(const QString& message);
    bool isSending() const { return _sending; }
    bool isCancelling() const { return _cancelling; }
    // Its outcome is unknown: the form holds still, with one way forward ("再查一次", the
    // same request under the same key, which reads the collection's state again) or the
    // records ("去收款记录核对").
    virtual bool isLocked() const = 0;
    // The form may not change what is sent: a sale is going out, waited on or unknown.
    bool isFormHeld() const { return _sending || _phase != SalePhase::form || isLocked(); }

    void setPayableSales(PayableSales* payable) { _payable = payable; }
    // Another sale of this kind for `customer` may still be paid.
    bool isPayableElsewhere(const SaleCustomer& customer) const;
    // How "去收款记录核对" opens the payment records over the window.
    void setRecordsOpener(std::function<void(QWidget*)> open) { _openRecords = std::move(open); }
    const std::function<void(QWidget*)>& recordsOpener() const { return _openRecords; }

    // The form's main button: "处理中…", "再查一次" while locked, else `ready`.
    QString primaryText(const QString& ready) const;
    // "去收款记录核对" while locked, else "取消".
    QString secondaryText() const;
    // The form's second button: the records while locked, else `otherwise` (closing).
    void leave(QWidget* sheet, const std::function<void()>& otherwise);

signals:
    void changed();

protected:
    // A new request goes out for `customer`: it is entered as payable until its outcome is
    // known.
    void enter(const SaleCustomer& customer);
    // The request's outcome is known: it stands in nobody's way any more.
    void leavePayable();
    void forgetOthers(const SaleCustomer& customer);
    void ended(CollectionEnd end);

    StoredValueKind _kind;
    SaleEndTexts _texts;
    SalePhase _phase = SalePhase::form;
    QString _message;
    bool _sending = false;
    bool _cancelling = false;
    bool _cashierGaveUp = false;
    QPointer<PayableSales> _payable;
    quint64 _entry = 0;
    std::function<void(QWidget*)> _openRecords;
};

// One stored-value sale (a member card, a recharge) from the cashier's confirmation to a
// known outcome, on the one money call: the order as the cashier asked for it is the intent,
// and its Idempotency-Key is kept while the outcome is unknown (a lost answer, a wait with no
// payment record to ask about, a cancel nobody confirmed), so the same order goes out again
// under the same key and the service answers what it did instead of taking the money twice.
// The key is spent once the outcome is known. The wait for an online payment is its poller's.
template <typename Order, typename Record>
requires std::derived_from<Record, PosCollection>
class StoredValueSale : public StoredValueSession {
public:
    struct Calls {
        std::function<QCoro::Task<Record>(Order, QByteArray)> create;
        std::function<QCoro::Task<Record>(Record)> status;
        std::function<QCoro::Task<Record>(Record)> cancel;
        // Whether a fresher record while waiting is whole enough to show; all are when empty.
        std::function<bool(const Record&)> showable;
    };

    StoredValueSale(StoredValueKind kind, Calls calls, SaleEndTexts texts,
                    CollectionPollerOptions options, QObject* parent)
        : StoredValueSession(kind, std::move(texts), parent), _calls(std::move(calls)) {
        typename CollectionPoller<Record>::Calls waiting;
        waiting.status = _calls.status;
        waiting.cancel = _calls.cancel;
        waiting.ended = [this](CollectionEnd end, const Record& record) { _ended(end, record); };
        waiting.updated = [this](const Record& record) {
            if (!_calls.showable || _calls.showable(record)) {
                _record = record;
                emit changed();
            }
        };
        _poller = new CollectionPoller<Record>(std::move(waiting), options, this);
    }

    bool isLocked() const override {
        return _phase == SalePhase::form && _order && _money.unsettled(*_order);
    }
    bool isPolling() const { return _poller->isWaiting(); }
    // The record the service gave: while waiting, the latest; once done, the sale.
    const std::optional<Record>& record() const { return _record; }
    // The order whose outcome is not known yet (sent, waited on or unknown).
    const std::optional<Order>& heldOrder() const { return _order; }

    // Sends `order` for `customer` from the form. Before a second sale to a customer whose
    // earlier one may still be paid, `sheet` asks the cashier (see clearToSellAgain). While
    // the outcome is unknown only `checkAgain` goes out.
    QCoro::Task<> submit(SheetWidget* sheet, Order order, SaleCustomer customer) {
        if (isFormHeld()) {
            co_return;
        }
        const Liveness liveness(sheet);
        if (isPayableElsewhere(customer)) {
            if (!sheet) {
                co_return;  // nobody to ask whether the earlier sale was checked
            }
            QCoro::Task<bool> asking = clearToSellAgain(sheet, _kind, _openRecords);
            const bool goOn = co_await std::move(asking);
            if (!goOn || !liveness || isFormHeld()) {
                co_return;
            }
            forgetOthers(customer);
        }
        QCoro::Task<> sending = _send(order, customer);
        co_await std::move(sending);
    }

    // "再查一次": the order whose outcome is unknown, as it was sent, under its key.
    QCoro::Task<> checkAgain() {
        if (_sending || _phase != SalePhase::form || !isLocked()) {
            co_return;
        }
        const Order order = *_order;
        QCoro::Task<> sending = _send(order, _customer);
        co_await std::move(sending);
    }

    // One more question at once (the cashier says the money arrived).
    void pollNow() {
        if (_phase == SalePhase::waiting && !_cancelling) {
            _poller->pollNow();
        }
    }
    // "放弃这笔": cancels the payment; the cancel's answer decides.
    void giveUp() {
        if (_phase != SalePhase::waiting || _cancelling) {
            return;
        }
        _cashierGaveUp = true;
        _cancelling = true;
        emit changed();
        _poller->giveUp();
    }
    // Stops waiting without cancelling: the payment stays open, and payable.
    void leaveOpen() { _poller->stop(); }

private:
    QCoro::Task<> _send(Order order, SaleCustomer customer) {
        // The session, and the sheet it serves still open.
        const Liveness self(this);
        const Liveness owner(parent() ? parent() : this);
        if (!_order || !(*_order == order)) {
            // Another order: the one before it (if any) was settled, or stays payable.
            _order = order;
            _customer = customer;
            enter(customer);
        }
        _sending = true;
        _message.clear();
        emit changed();

        const Order intent = order;
        const typename MoneyCall<Order>::template Sending<Record> sending =
            [create = _calls.create, order](QByteArray key) -> QCoro::Task<Record> {
            return _create(create, order, std::move(key));
        };
        // The payable entry outlives this sale: a known outcome clears it even when the sheet
        // is gone by then.
        const QPointer<PayableSales> payable = _payable;
        const quint64 entry = _entry;
        QCoro::Task<MoneyAnswer<Record>> call = _money.template send<Record>(intent, sending);
        const MoneyAnswer<Record> answer = co_await std::move(call);
        const bool known = answer.refused() ||
                           (answer.done() && (answer.value->start() == CollectionStart::paid ||
                                              answer.value->start() ==
                                                  CollectionStart::notCompleted));
        if (!self || !owner) {
            if (known && payable) {
                payable->close(entry);
            }
            co_return;
        }
        _sending = false;
        if (answer.unknown()) {
            // The key stays with the order (the money call kept it).
            _message = collectionUnknownText();
        } else if (answer.refused()) {
            _settle();
            _message = answer.failure;
        } else {
            const Record& record = *answer.value;
            switch (record.start()) {
                case CollectionStart::paid:
                    _settle();
                    _record = record;
                    _phase = SalePhase::done;
                    break;
                case CollectionStart::waiting:
                    _money.keepUnknown(intent, answer.key);
                    _record = record;
                    _cancelling = false;
                    _cashierGaveUp = false;
                    _phase = SalePhase::waiting;
                    _poller->start(record);
                    break;
                case CollectionStart::unknown:
                    // Nothing to ask about: the payment may still complete.
                    _money.keepUnknown(intent, answer.key);
                    _message = collectionUnknownText();
                    break;
                case CollectionStart::notCompleted:
                    _settle();
                    _message = QStringLiteral("收款未完成，请重试");
                    break;
            }
        }
        emit changed();
    }

    // A sale's answer that could not be read was still an answer: the service may have taken
    // the money, so it counts as none (an ApiException with neither status nor code).
    static QCoro::Task<Record> _create(std::function<QCoro::Task<Record>(Order, QByteArray)> create,
                                       Order order, QByteArray key) {
        try {
            QCoro::Task<Record> call = create(std::move(order), std::move(key));
            co_return co_await std::move(call);
        } catch (const ApiException&) {
            throw;
        } catch (const std::exception& error) {
            throw ApiException(QString::fromUtf8(error.what()));
        }
    }

    void _ended(CollectionEnd end, const Record& record) {
        _cancelling = false;
        if (end == CollectionEnd::paid) {
            _settle();
            _record = record;
            _phase = SalePhase::done;
            emit changed();
            return;
        }
        if (end != CollectionEnd::unconfirmed) {
            _settle();
        }
        _record.reset();
        ended(end);
    }

    void _settle() {
        if (_order) {
            _money.settle(*_order);
        }
        _order.reset();
        leavePayable();
    }

    Calls _calls;
    CollectionPoller<Record>* _poller = nullptr;
    MoneyCall<Order> _money;
    std::optional<Order> _order;
    SaleCustomer _customer;
    std::optional<Record> _record;
};
