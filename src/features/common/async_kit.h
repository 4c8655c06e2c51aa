#pragma once

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "state/async_holder.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

class SheetWidget;

// A counter its owner bumps when what the flows under way were started for is gone (a
// sign-out, a reload): an answer that comes back after the bump belongs to nobody.
class Generation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    quint64 value() const { return _value; }
    void bump() { ++_value; }

private:
    quint64 _value = 0;
};

// Whether a coroutine may still touch what started it. Taken before the first await, asked
// after every await: the owner still exists, a sheet owner has not been closed (the overlay
// hides a sheet when it closes and deletes it later, so a live pointer is not enough), and the
// generation, when one is given, has not moved on.
class Liveness {
public:
    explicit Liveness(const QObject* owner, const Generation* generation = nullptr);

    bool alive() const;
    explicit operator bool() const { return alive(); }

private:
    QPointer<const QObject> _owner;
    QPointer<const SheetWidget> _sheet;
    QPointer<const Generation> _generation;
    bool _generationGiven = false;
    quint64 _taken = 0;
};

// Latest wins for a list that loads again when its filters change: each load takes a ticket,
// and only the newest ticket's answer fills the list. Until the latest load has ended, what
// the list shows (if anything) is stale.
//
//     const LatestLoad::Ticket ticket = _loads.begin(this);
//     QCoro::Task<Page> call = repository.page(filters);  // a copy of the repository
//     LatestLoad::Loaded<Page> loaded = co_await LatestLoad::read(call);
//     if (!ticket.take()) co_return;  // closed, or other filters chosen meanwhile
class LatestLoad {
    struct State {
        quint64 latest = 0;
        bool stale = true;
    };

public:
    class Ticket {
    public:
        // The owner is alive and open, its generation unchanged, and no later load began.
        bool current() const;
        // When current, ends the load: its answer is what the list shows now.
        bool take() const;
        quint64 number() const { return _number; }

    private:
        friend class LatestLoad;
        Ticket(Liveness liveness, std::shared_ptr<State> state, quint64 number)
            : _liveness(std::move(liveness)), _state(std::move(state)), _number(number) {}

        Liveness _liveness;
        // Shared with the loader so a ticket can be asked after its owner is gone.
        std::shared_ptr<State> _state;
        quint64 _number;
    };

    // What a load brought: its value, or why it failed as the cashier reads it.
    template <typename T>
    struct Loaded {
        std::optional<T> value;
        QString failure;
    };

    Ticket begin(const QObject* owner, const Generation* generation = nullptr);

    // Awaits `call` (a named local: see MoneyCall::send) and catches its failure.
    template <typename T>
    static QCoro::Task<Loaded<T>> read(QCoro::Task<T>& call) {
        Loaded<T> loaded;
        try {
            loaded.value = co_await std::move(call);
        } catch (...) {
            loaded.failure = AsyncHolderBase::errorText(std::current_exception());
        }
        co_return loaded;
    }

    // No load has ended yet, or a later one is under way: the list shown, if any, may be out
    // of date.
    bool stale() const { return _state->stale; }
    // The number the next load's ticket will carry.
    quint64 nextNumber() const { return _state->latest + 1; }

private:
    std::shared_ptr<State> _state = std::make_shared<State>();
};

// How a call that moves money ended.
enum class MoneyOutcome {
    done,     // the service answered that it did it
    refused,  // the service answered that it did not
    unknown,  // no answer came back: it may have been done
};

template <typename Result>
struct MoneyAnswer {
    MoneyOutcome outcome = MoneyOutcome::refused;
    // What the service answered, when done.
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
    // Why it was refused or is unknown, as the cashier reads it.
    QString failure;
    // The failure itself, for a sheet that words it its own way.
    std::exception_ptr error;
    // The Idempotency-Key it went under, for an answer that itself leaves the outcome open
    // (see MoneyCall::keepUnknown).
    QByteArray key;

    bool done() const { return outcome == MoneyOutcome::done; }
    bool refused() const { return outcome == MoneyOutcome::refused; }
    bool unknown() const { return outcome == MoneyOutcome::unknown; }
};

// Sends calls that move money, each under the Idempotency-Key of its intent: an intent whose
// outcome is unknown keeps its key, so the same intent sent again goes under it and a service
// that did it the first time answers with that instead of doing it twice. Once the service has
// answered, the intent's key is spent: the next sending of it is a new one. `Intent` is the
// request as the cashier asked for it, compared for equality.
//
// The keys live apart from the owner, so an answer that lands after the owner is gone is still
// recorded; the caller asks its Liveness before touching itself.
template <typename Intent>
class MoneyCall {
public:
    MoneyCall() = default;
    MoneyCall(const MoneyCall&) = delete;
    MoneyCall& operator=(const MoneyCall&) = delete;

    template <typename Result>
    using Sending = std::function<QCoro::Task<Result>(QByteArray idempotencyKey)>;

    // Sends `intent` by `sending`. Both are taken by reference (a by-value parameter of an
    // awaited call is destroyed twice under GCC 12): pass named locals.
    template <typename Result>
    QCoro::Task<MoneyAnswer<Result>> send(const Intent& intent, const Sending<Result>& sending) {
        std::shared_ptr<Store> store = _store;
        const QByteArray key = store->keyFor(intent);
        MoneyAnswer<Result> answer;
        answer.key = key;
        try {
            QCoro::Task<Result> call = sending(key);
            if constexpr (std::is_void_v<Result>) {
                co_await std::move(call);
                answer.value = true;
            } else {
                answer.value = co_await std::move(call);
            }
            answer.outcome = MoneyOutcome::done;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            answer.error = error;
            answer.failure = AsyncHolderBase::errorText(error);
            answer.outcome =
                ApiException::outcomeUnknown(error) ? MoneyOutcome::unknown : MoneyOutcome::refused;
        }
        if (answer.unknown()) {
            store->keep(intent, key);
        } else {
            store->spend(intent);
        }
        co_return answer;
    }

    // The intent's outcome is unknown: the form that asked for it waits for it to be checked.
    bool unsettled(const Intent& intent) const { return _store->find(intent) != nullptr; }
    bool anyUnsettled() const { return !_store->entries.empty(); }
    // What the service holds now says how the intent ended (a list read again showed it).
    void settle(const Intent& intent) { _store->spend(intent); }
    // The service answered, but what it answered leaves the outcome open (a payment the
    // customer is still making, a wait with nothing to ask about, a cancel nobody
    // confirmed): the intent keeps `key`, the one it went under, until `settle`.
    void keepUnknown(const Intent& intent, const QByteArray& key) { _store->keep(intent, key); }
    void settleAll() { _store->entries.clear(); }

private:
    struct Entry {
        Intent intent;
        QByteArray key;
    };
    struct Store {
        // Keys kept at once; beyond this the oldest unknown intent goes under a new key.
        static constexpr std::size_t kMost = 32;
        std::vector<Entry> entries;

        const Entry* find(const Intent& intent) const {
            for (const Entry& entry : entries) {
                if (entry.intent == intent) {
                    return &entry;
                }
            }
            return nullptr;
        }
        QByteArray keyFor(const Intent& intent) const {
            const Entry* kept = find(intent);
            return kept ? kept->key : ApiClient::newIdempotencyKey();
        }
        void keep(const Intent& intent, const QByteArray& key) {
            spend(intent);
            if (entries.size() >= kMost) {
                entries.erase(entries.begin());
            }
            entries.push_back(Entry{intent, key});
        }
        void spend(const Intent& intent) {
            std::erase_if(entries, [&](const Entry& entry) { return entry.intent == intent; });
        }
    };

    std::shared_ptr<Store> _store = std::make_shared<Store>();
};
