#pragma once

#include "data/models/pos_redemption.h"
#include "data/repositories/pos_redemption_repository.h"
#include "features/common/async_kit.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>

class ApiClient;

// What a write-off is asked for: the code as the service named it, and for a voucher the
// source it was looked up under (empty for a gift card). Two confirmations of the same code
// are the same intent, and go under the same key while the first one's outcome is unknown.
struct RedemptionCode {
    QString source;
    QString code;

    bool operator==(const RedemptionCode&) const = default;
};

// What a session says in its own words, per kind of code.
struct RedemptionTexts {
    QString emptyCode;      // nothing typed
    QString checking;       // a write-off's answer was lost; the code is being read again
    QString stillOpen;      // read again, the code can still be written off
    QString unknownPrefix;  // read again without an answer: followed by why
};

// The state shared by every kind of code, and what the sheets over a session listen to.
class RedemptionSessionBase : public QObject {
    Q_OBJECT
public:
    // A lookup or a write-off is under way.
    bool busy() const { return _looking || _writing; }
    // A write-off's outcome is unknown and reading the code again could not tell: nothing
    // else starts until the cashier checks again or goes to check the records.
    bool locked() const { return _locked; }
    // Why the last call failed, or what the cashier should know about the code shown.
    const std::optional<QString>& message() const { return _message; }
    // How the last write-off ended; unknown also after reading the code again showed it
    // still open (its key is kept for the resend).
    std::optional<MoneyOutcome> lastOutcome() const { return _lastOutcome; }

    // Drops what is shown and any lookup under way; not while a write-off is under way or
    // its outcome waits to be checked.
    virtual void reset() = 0;

signals:
    void changed();
    // The service did the write-off, by its answer or as the code read again showed.
    void writtenOff();

protected:
    explicit RedemptionSessionBase(QObject* parent) : QObject(parent) {}

    // A sheet's session lives and closes with its sheet: answers for a closed sheet are
    // dropped as the sheet's own would be.
    const QObject* guardOwner() const { return parent() ? parent() : this; }
    void notify() { emit changed(); }

    bool _looking = false;
    bool _writing = false;
    bool _locked = false;
    std::optional<QString> _message;
    std::optional<MoneyOutcome> _lastOutcome;
};

// One redemption at the counter: a code looked up (the latest lookup wins), what was found,
// and its write-off sent through a MoneyCall, so a write-off whose answer was lost keeps its
// key until reading the code again shows how it ended. `Kind` says how a code is looked up
// and written off, and what a found code means (see VoucherRedemption, GiftCardRedemption).
template <typename Kind>
class RedemptionSession : public RedemptionSessionBase {
public:
    using Found = typename Kind::Found;
    using Done = typename Kind::Done;

    RedemptionSession(ApiClient& api, QObject* parent = nullptr)
        : RedemptionSessionBase(parent), _repository(api) {}

    // What the lookup found, or for a kind whose write-off answers with the code's new state,
    // that state once written off.
    const std::optional<Found>& found() const { return _found; }
    // What the write-off answered, once done.
    const std::optional<Done>& done() const { return _done; }
    // The intent a write-off of the found code would be.
    std::optional<RedemptionCode> foundIntent() const {
        if (!_found) {
            return std::nullopt;
        }
        return Kind::intentOf(*_found, _foundWith);
    }
    // The found code's write-off had an unknown outcome: a resend goes under the first key.
    bool keyKept() const {
        const std::optional<RedemptionCode> intent = foundIntent();
        return intent && _calls.unsettled(*intent);
    }

    // Looks `code` up; a later lookup replaces one still under way, whose answer is dropped.
    // Pass a named local (a by-value parameter of an awaited call is destroyed twice).
    QCoro::Task<> lookUp(const RedemptionCode& code) {
        if (_writing || _locked) {
            co_return;
        }
        const RedemptionCode asked{code.source, code.code.trimmed()};
        if (asked.code.isEmpty()) {
            _loads.begin(guardOwner());
            _looking = false;
            _found.reset();
            _done.reset();
            _message = Kind::texts().emptyCode;
            notify();
            co_return;
        }
        const LatestLoad::Ticket ticket = _loads.begin(guardOwner());
        _looking = true;
        _found.reset();
        _done.reset();
        _message.reset();
        notify();
        PosRedemptionRepository repository = _repository;
        QCoro::Task<Found> call = Kind::lookUp(repository, asked);
        LatestLoad::Loaded<Found> loaded = co_await LatestLoad::read(call);
        if (!ticket.take()) {
            co_return;
        }
        _looking = false;
        if (loaded.value) {
            _found = std::move(loaded.value);
            _foundWith = asked;
        } else {
            _message = loaded.failure;
        }
        notify();
    }

    // Writes off the found code when it is still the one `confirmed` names. Pass a named local.
    QCoro::Task<> writeOff(const RedemptionCode& confirmed) {
        if (busy() || _locked || !_found || !Kind::usable(*_found)) {
            co_return;
        }
        const RedemptionCode intent = Kind::intentOf(*_found, _foundWith);
        if (!(intent == confirmed)) {
            co_return;  // only the code confirmed is written off
        }
        const Liveness alive(guardOwner());
        _writing = true;
        notify();
        PosRedemptionRepository repository = _repository;
        const typename MoneyCall<RedemptionCode>::template Sending<Done> sending =
            [repository, intent](QByteArray key) mutable {
                return Kind::writeOff(repository, intent, key);
            };
        MoneyAnswer<Done> answer = co_await _calls.send(intent, sending);
        if (!alive) {
            co_return;
        }
        _writing = false;
        _lastOutcome = answer.outcome;
        if (answer.done()) {
            _unsettled.reset();
            succeed(std::move(*answer.value));
            co_return;
        }
        if (answer.refused()) {
            // Nothing was written off: the code stays for another try.
            _unsettled.reset();
            _message = answer.failure;
            notify();
            co_return;
        }
        // It may be written off already: not offered again until the service says so.
        _unsettled = intent;
        co_await readAgain(intent);
    }

    // "再查一次": reads the code of the write-off whose outcome is unknown again.
    QCoro::Task<> checkAgain() {
        if (!_locked || busy() || !_unsettled) {
            co_return;
        }
        const RedemptionCode intent = *_unsettled;
        co_await readAgain(intent);
    }

    void reset() override {
        if (_writing || _locked) {
            return;
        }
        _loads.begin(guardOwner());
        _looking = false;
        _found.reset();
        _done.reset();
        _message.reset();
        notify();
    }

private:
    void succeed(Done done) {
        _found = Kind::foundAfter(done);
        _foundWith = RedemptionCode{};
        _done = std::move(done);
        _message.reset();
        notify();
        emit writtenOff();
    }

    QCoro::Task<> readAgain(const RedemptionCode& code) {
        const RedemptionCode intent = code;
        const LatestLoad::Ticket ticket = _loads.begin(guardOwner());
        _looking = true;
        _found.reset();
        _done.reset();
        _message = Kind::texts().checking;
        notify();
        PosRedemptionRepository repository = _repository;
        QCoro::Task<Found> call = Kind::lookUp(repository, intent);
        LatestLoad::Loaded<Found> loaded = co_await LatestLoad::read(call);
        if (!ticket.take()) {
            co_return;
        }
        _looking = false;
        if (!loaded.value) {
            _locked = true;
            _message = Kind::texts().unknownPrefix + loaded.failure;
            notify();
            co_return;
        }
        _locked = false;
        if (std::optional<Done> done = Kind::writtenOff(*loaded.value)) {
            // The service holds it written off: the first sending did it.
            _calls.settle(intent);
            _unsettled.reset();
            _lastOutcome = MoneyOutcome::done;
            succeed(std::move(*done));
            co_return;
        }
        // Still open: the write-off may be confirmed again, under the key it went under.
        _found = std::move(loaded.value);
        _foundWith = intent;
        _message = Kind::texts().stillOpen;
        notify();
    }

    PosRedemptionRepository _repository;
    LatestLoad _loads;
    MoneyCall<RedemptionCode> _calls;
    std::optional<Found> _found;
    RedemptionCode _foundWith;  // what the shown lookup was asked with
    std::optional<Done> _done;
    std::optional<RedemptionCode> _unsettled;  // the write-off whose outcome is unknown
};

// Vouchers of the shop, Meituan or Douyin: the write-off answers with the order it created.
// A used voucher is refused at lookup, so reading it again never shows the write-off done.
struct VoucherRedemption {
    using Found = VoucherLookup;
    using Done = VoucherVerifyResult;

    static const RedemptionTexts& texts();
    static QCoro::Task<Found> lookUp(PosRedemptionRepository& repository,
                                     const RedemptionCode& code);
    static QCoro::Task<Done> writeOff(PosRedemptionRepository& repository,
                                      const RedemptionCode& code, const QByteArray& key);
    // The code written off is the one the service named, under the source asked with.
    static RedemptionCode intentOf(const Found& found, const RedemptionCode& askedWith) {
        return RedemptionCode{askedWith.source, found.voucherCode};
    }
    static bool usable(const Found&) { return true; }
    static std::optional<Done> writtenOff(const Found&) { return std::nullopt; }
    static std::optional<Found> foundAfter(const Done&) { return std::nullopt; }
};

// Gift cards: a lookup shows the card in any state, and the write-off answers with the card
// used, which the sheet shows in place of the one found.
struct GiftCardRedemption {
    using Found = GiftCard;
    using Done = GiftCard;

    static const RedemptionTexts& texts();
    static QCoro::Task<Found> lookUp(PosRedemptionRepository& repository,
                                     const RedemptionCode& code);
    static QCoro::Task<Done> writeOff(PosRedemptionRepository& repository,
                                      const RedemptionCode& code, const QByteArray& key);
    static RedemptionCode intentOf(const Found& found, const RedemptionCode&) {
        return RedemptionCode{QString(), found.cardNo};
    }
    static bool usable(const Found& card) { return card.usable(); }
    static std::optional<Done> writtenOff(const Found& card) {
        return card.used() ? std::optional<Done>(card) : std::nullopt;
    }
    static std::optional<Found> foundAfter(const Done& card) { return card; }
};

using VoucherSession = RedemptionSession<VoucherRedemption>;
using GiftCardSession = RedemptionSession<GiftCardRedemption>;
