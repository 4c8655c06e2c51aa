#include "features/common/async_kit.h"

#include "features/common/sheet_widget.h"
#include "support/async.h"
#include "support/service_fixture.h"

#include <gtest/gtest.h>

#include <QTest>

#include <QCoro/QCoroTask>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

using testsupport::Reply;
using testsupport::waitUntil;

namespace {

const std::string kSlow = "/api/slow";
const std::string kPay = "/api/pay";

// The service double answers `kSlow` only once the test lets it, so whatever the test does
// while a call is under way surely happens between the await and its answer.
class AsyncKitTest : public ::testing::Test, public testsupport::ServiceFixture {
protected:
    void SetUp() override {
        service.on("GET", kSlow, [this](const testsupport::RecordedRequest& request) {
            waitForRelease();
            return Reply::envelope({{"n", request.queryValue("n")}});
        });
    }
    void TearDown() override { release(); }

    // The next calls to `kSlow` wait again for `release`.
    void holdBack() {
        std::lock_guard lock(_mutex);
        _released = false;
    }

    void release() {
        std::lock_guard lock(_mutex);
        _released = true;
        _releasedChanged.notify_all();
    }

    QCoro::Task<nlohmann::json> slowCall(int n) {
        return api.getData(QStringLiteral("/api/slow"), {{"n", std::to_string(n)}});
    }

    void waitForRelease() {
        std::unique_lock lock(_mutex);
        _releasedChanged.wait(lock, [this] { return _released; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _releasedChanged;
    bool _released = false;
};

// A guard taken before an await reports, after it, each way its owner can have gone away.
TEST_F(AsyncKitTest, GuardTakenBeforeAnAwaitSeesTheOwnerGoAway) {
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<SheetWidget>&, Generation&)> meanwhile;
        bool alive;
    };
    const std::vector<Case> cases = {
        {"untouched", [](auto&, Generation&) {}, true},
        {"sheet closed", [](auto& sheet, Generation&) { sheet->hide(); }, false},
        {"sheet deleted", [](auto& sheet, Generation&) { sheet.reset(); }, false},
        {"generation bumped", [](auto&, Generation& generation) { generation.bump(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = std::make_unique<SheetWidget>();
        sheet->show();
        Generation generation;
        std::optional<bool> seen;
        auto flow = [&](const SheetWidget* owner) -> QCoro::Task<> {
            const Liveness liveness(owner, &generation);
            co_await slowCall(1);
            seen = liveness.alive();
        };
        QCoro::Task<> running = flow(sheet.get());
        ASSERT_TRUE(waitUntil([&] { return !service.requests("GET", kSlow).empty(); }));
        c.meanwhile(sheet, generation);
        release();
        ASSERT_TRUE(waitUntil([&] { return seen.has_value(); }));
        EXPECT_EQ(*seen, c.alive);
        service.clearRequests();
        holdBack();
    }
}

TEST(Liveness, AGenerationThatIsGoneHasMovedOn) {
    QObject owner;
    auto generation = std::make_unique<Generation>();
    const Liveness withGeneration(&owner, generation.get());
    const Liveness withoutGeneration(&owner);
    EXPECT_TRUE(withGeneration.alive());
    generation.reset();
    EXPECT_FALSE(withGeneration.alive());
    EXPECT_TRUE(withoutGeneration.alive());  // a plain object is alive while it exists
}

// The first of two loads answers while the second is under way: its answer is dropped and the
// list stays stale until the second fills it.
TEST_F(AsyncKitTest, OnlyTheLatestLoadFillsTheList) {
    service.on("GET", kSlow, [this](const testsupport::RecordedRequest& request) {
        if (request.queryValue("n") != "1") {
            waitForRelease();
        }
        return Reply::envelope({{"n", request.queryValue("n")}});
    });
    SheetWidget sheet;
    sheet.show();
    LatestLoad loads;
    std::vector<std::string> shown;
    int landed = 0;
    auto load = [&](int n) -> QCoro::Task<> {
        const LatestLoad::Ticket ticket = loads.begin(&sheet);
        QCoro::Task<nlohmann::json> call = slowCall(n);
        const LatestLoad::Loaded<nlohmann::json> answer = co_await LatestLoad::read(call);
        ++landed;
        if (!ticket.take()) {
            co_return;
        }
        shown.push_back(answer.value ? answer.value->at("n").get<std::string>()
                                     : answer.failure.toStdString());
    };
    EXPECT_TRUE(loads.stale());  // nothing loaded yet
    QCoro::Task<> first = load(1);
    QCoro::Task<> second = load(2);
    ASSERT_TRUE(waitUntil([&] { return landed == 1; }));
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(loads.stale());
    release();
    ASSERT_TRUE(waitUntil([&] { return landed == 2; }));
    EXPECT_EQ(shown, std::vector<std::string>{"2"});
    EXPECT_FALSE(loads.stale());
    EXPECT_EQ(loads.nextNumber(), 3u);
}

TEST_F(AsyncKitTest, ALoadOfAClosedSheetFillsNothing) {
    SheetWidget sheet;
    sheet.show();
    LatestLoad loads;
    std::optional<bool> current;
    auto load = [&]() -> QCoro::Task<> {
        const LatestLoad::Ticket ticket = loads.begin(&sheet);
        co_await slowCall(1);
        current = ticket.take();
    };
    QCoro::Task<> running = load();
    ASSERT_TRUE(waitUntil([&] { return !service.requests("GET", kSlow).empty(); }));
    sheet.hide();
    release();
    ASSERT_TRUE(waitUntil([&] { return current.has_value(); }));
    EXPECT_FALSE(*current);
    EXPECT_TRUE(loads.stale());  // its list was never filled
}

// What a payment intent is: the same order for the same amount is the same intent.
struct Charge {
    int order = 0;
    int fen = 0;
    bool operator==(const Charge&) const = default;
};

class MoneyCallTest : public ::testing::Test, public testsupport::ServiceFixture {
protected:
    MoneyAnswer<nlohmann::json> charge(const Charge& intent) {
        const MoneyCall<Charge>::Sending<nlohmann::json> sending = [this, intent](QByteArray key) {
            return api.postOnce(QStringLiteral("/api/pay"),
                                nlohmann::json{{"order", intent.order}, {"fen", intent.fen}},
                                std::move(key));
        };
        return testsupport::await(calls.send(intent, sending));
    }

    // The Idempotency-Key of each payment the service received, in order.
    std::vector<std::string> keys() const {
        std::vector<std::string> received;
        for (const auto& request : service.requests("POST", kPay)) {
            received.push_back(request.header("idempotency-key"));
        }
        return received;
    }
    std::set<std::string> distinctKeys() const {
        const std::vector<std::string> received = keys();
        return {received.begin(), received.end()};
    }

    MoneyCall<Charge> calls;
};

TEST_F(MoneyCallTest, AnUnknownOutcomeKeepsTheKeyForTheSameIntentOnly) {
    // A gateway's failure: the service may have taken the payment behind it. (A dropped
    // connection would do as well, but Qt sends a POST again by itself on one.)
    const Reply lost = Reply::json({{"message", "bad gateway"}}, 502);
    const Reply paid = Reply::envelope({{"paid", true}});
    service.on("POST", kPay, std::vector<Reply>{lost, lost, lost, paid, paid});
    const Charge first{7, 1000};
    const Charge other{7, 900};

    EXPECT_TRUE(charge(first).unknown());
    EXPECT_TRUE(calls.unsettled(first));
    EXPECT_TRUE(charge(first).unknown());  // sent again: under the same key
    EXPECT_TRUE(charge(other).unknown());  // another amount: a key of its own
    EXPECT_TRUE(calls.unsettled(first));
    EXPECT_TRUE(calls.unsettled(other));

    const MoneyAnswer<nlohmann::json> settled = charge(first);
    ASSERT_TRUE(settled.done());
    EXPECT_EQ(settled.value->at("paid"), true);
    EXPECT_FALSE(calls.unsettled(first));
    EXPECT_TRUE(calls.unsettled(other));

    EXPECT_TRUE(charge(first).done());  // the same charge after it was done is a new one

    const std::vector<std::string> sent = keys();
    ASSERT_EQ(sent.size(), 5u);
    for (const std::string& key : sent) {
        EXPECT_FALSE(key.empty());
    }
    EXPECT_EQ(sent[1], sent[0]);
    EXPECT_NE(sent[2], sent[0]);
    EXPECT_EQ(sent[3], sent[0]);
    EXPECT_NE(sent[4], sent[0]);
    EXPECT_NE(sent[4], sent[2]);
}

// Every answer the service gives spends the key; only no answer (or a gateway's) keeps it.
TEST_F(MoneyCallTest, OutcomesByAnswer) {
    struct Case {
        const char* name;
        Reply reply;
        MoneyOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"done", Reply::envelope({{"paid", true}}), MoneyOutcome::done},
        {"refused by the service", Reply::json({{"code", 40001}, {"msg", "余额不足"}}),
         MoneyOutcome::refused},
        {"connection dropped", Reply::dropped(), MoneyOutcome::unknown},
        {"gateway failed", Reply::json({{"message", "bad gateway"}}, 502), MoneyOutcome::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        service.on("POST", kPay, c.reply);
        const Charge intent{1, 100};
        const MoneyAnswer<nlohmann::json> first = charge(intent);
        EXPECT_EQ(first.outcome, c.outcome);
        EXPECT_EQ(first.done(), first.value.has_value());
        if (c.outcome == MoneyOutcome::refused) {
            EXPECT_TRUE(first.failure.contains(QStringLiteral("余额不足")))
                << first.failure.toStdString();
        }
        EXPECT_EQ(calls.unsettled(intent), c.outcome == MoneyOutcome::unknown);
        const std::size_t firstSent = keys().size();
        charge(intent);
        ASSERT_GT(keys().size(), firstSent);
        EXPECT_FALSE(distinctKeys().contains(""));
        EXPECT_EQ(distinctKeys().size(), c.outcome == MoneyOutcome::unknown ? 1u : 2u);
        calls.settleAll();
    }
}

// The owner and its money call may go while the call is under way: the answer lands on the
// keys the call still holds, and the owner's guard says it is gone.
TEST_F(MoneyCallTest, AnOwnerGoneMeanwhileIsNotTouched) {
    service.on("POST", kPay, Reply::dropped());
    auto owner = std::make_unique<QObject>();
    auto call = std::make_unique<MoneyCall<Charge>>();
    const Charge intent{3, 300};
    const MoneyCall<Charge>::Sending<nlohmann::json> sending = [this](QByteArray key) {
        return api.postOnce(QStringLiteral("/api/pay"), nlohmann::json::object(), std::move(key));
    };
    std::optional<bool> ownerAlive;
    std::optional<MoneyOutcome> outcome;
    auto flow = [&](MoneyCall<Charge>& money) -> QCoro::Task<> {
        const Liveness liveness(owner.get());
        const MoneyAnswer<nlohmann::json> answer = co_await money.send(intent, sending);
        ownerAlive = liveness.alive();
        outcome = answer.outcome;
    };
    QCoro::Task<> running = flow(*call);
    owner.reset();
    call.reset();
    ASSERT_TRUE(waitUntil([&] { return ownerAlive.has_value(); }));
    EXPECT_FALSE(*ownerAlive);
    EXPECT_EQ(outcome, MoneyOutcome::unknown);
}

}  // namespace
