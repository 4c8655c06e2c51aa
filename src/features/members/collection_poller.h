#pragma once

#include "data/models/pos_collection.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <concepts>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

struct CollectionPollerOptions {
    std::chrono::milliseconds tick{2000};
    std::chrono::milliseconds limit{std::chrono::seconds(90)};
};

// How a wait for the customer's money ended.
enum class CollectionEnd {
    paid,         // the service said "success": the money is there
    failed,       // the service said "failed" while we waited
    cancelled,    // we cancelled and the service confirmed nothing was taken
    unconfirmed,  // we cancelled and no answer told us how it stands
};

// Waits for one payment the counter asked for (a card sale, a recharge): asks the service how
// it stands every tick, without waiting for a slow answer before the next tick; at the time
// limit, measured on a monotonic clock, cancels it once and lets the cancel's answer decide.
// Only answers for the payment being waited on, while it is waited on, count; and only a
// "success" status is money received. Its owner (the sheet) keeps it as a child, so the timer
// and every answer die with the sheet.
template <typename Record>
    requires std::derived_from<Record, PosCollection>
class CollectionPoller : public QObject {
public:
    struct Calls {
        std::function<QCoro::Task<Record>(Record)> status;
        std::function<QCoro::Task<Record>(Record)> cancel;
        // How the wait ended, with the latest record the service gave.
        std::function<void(CollectionEnd, const Record&)> ended;
        // A fresher record while still waiting (for the figures shown); may be empty.
        std::function<void(const Record&)> updated;
    };

    CollectionPoller(Calls calls, CollectionPollerOptions options, QObject* parent)
        : QObject(parent), _calls(std::move(calls)), _options(options) {
        _timer.setInterval(_options.tick);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] { _tick(); });
    }

    // Starts waiting for `record`'s payment; anything still under way for an earlier one
    // no longer counts.
    void start(Record record) {
        ++_generation;
        _record = std::move(record);
        _waiting = true;
        _since.start();
        _timer.start();
    }

    // Stops waiting without cancelling: the payment stays open on the service.
    void stop() {
        ++_generation;
        _waiting = false;
        _timer.stop();
    }

    // One more question at once (the cashier says the money arrived).
    void pollNow() { _tick(); }

    // Cancels the payment; its answer decides how the wait ends. Once only.
    void giveUp() {
        if (!_waiting) {
            return;
        }
        stop();
        _cancel(_generation, _record);
    }

    bool isWaiting() const { return _waiting; }
    const Record& record() const { return _record; }

private:
    void _tick() {
        if (!_waiting) {
            return;
        }
        if (std::chrono::milliseconds(_since.elapsed()) > _options.limit) {
            giveUp();
            return;
        }
        _ask(_generation, _record);
    }

    QCoro::Task<> _ask(quint64 generation, Record asked) {
        QPointer<CollectionPoller> self(this);
        std::optional<Record> answer;
        try {
            answer = co_await _calls.status(asked);
        } catch (const std::exception&) {
            // The next tick asks again; the time limit ends a service that never answers.
        }
        if (!self || !answer || !_waiting || generation != _generation) {
            co_return;
        }
        // An answer about another payment says nothing about this one.
        if (answer->payRecordId && _record.payRecordId &&
            *answer->payRecordId != *_record.payRecordId) {
            co_return;
        }
        Record latest = _merged(*answer);
        if (latest.isSuccess() || latest.isFailed()) {
            stop();
            _record = latest;
            _calls.ended(latest.isSuccess() ? CollectionEnd::paid : CollectionEnd::failed, latest);
            co_return;
        }
        _record = latest;
        if (_calls.updated) {
            _calls.updated(latest);
        }
    }

    QCoro::Task<> _cancel(quint64 generation, Record asked) {
        QPointer<CollectionPoller> self(this);
        std::optional<Record> answer;
        try {
            answer = co_await _calls.cancel(asked);
        } catch (const std::exception&) {
        }
        if (!self || generation != _generation || _waiting) {
            co_return;
        }
        if (!answer) {
            _calls.ended(CollectionEnd::unconfirmed, _record);
            co_return;
        }
        _record = _merged(*answer);
        if (_record.isSuccess()) {
            _calls.ended(CollectionEnd::paid, _record);
        } else if (_record.isFailed()) {
            _calls.ended(CollectionEnd::cancelled, _record);
        } else {
            // Still pending after a cancel: the customer may yet pay.
            _calls.ended(CollectionEnd::unconfirmed, _record);
        }
    }

    // The answer, keeping the ids already known where it leaves them out.
    Record _merged(Record answer) const {
        if (!answer.payRecordId) {
            answer.payRecordId = _record.payRecordId;
        }
        if (answer.outTradeNo.isEmpty()) {
            answer.outTradeNo = _record.outTradeNo;
        }
        return answer;
    }

    Calls _calls;
    CollectionPollerOptions _options;
    QTimer _timer;
    QElapsedTimer _since;
    Record _record;
    quint64 _generation = 0;
    bool _waiting = false;
};
