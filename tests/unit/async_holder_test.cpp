#include "state/async_holder.h"
#include "core/api/api_exception.h"
#include "state/state_holder.h"
#include "support/async.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <deque>
#include <memory>
#include <stdexcept>

namespace {

// A load that ends only when the test opens its gate: a negative value fails it.
using Gate = StateHolder<int>;

QCoro::Task<int> loadThrough(Gate* gate, int* ended) {
    co_await qCoro(static_cast<StateNotifierBase*>(gate), &StateNotifierBase::changed);
    ++*ended;
    if (gate->value() < 0) {
        throw ApiException(QStringLiteral("服务繁忙"));
    }
    co_return gate->value();
}

class AsyncHolderTest : public ::testing::Test {
protected:
    AsyncHolder<int> holder{[this] {
        gates.push_back(std::make_unique<Gate>(0));
        return loadThrough(gates.back().get(), &ended);
    }};
    std::deque<std::unique_ptr<Gate>> gates;
    int ended = 0;
    QSignalSpy changed{&holder, &AsyncHolderBase::changed};

    int loads() const { return static_cast<int>(gates.size()); }

    // Ends load `index` with `value` and lets the holder take the outcome.
    void open(std::size_t index, int value) {
        const int before = ended;
        gates.at(index)->set(value);
        ASSERT_TRUE(testsupport::waitUntil([&] { return ended > before; }));
        QCoreApplication::processEvents();
    }
};

TEST_F(AsyncHolderTest, NothingLoadsUntilWatched) {
    EXPECT_FALSE(holder.started());
    EXPECT_TRUE(holder.state().isLoading());
    holder.invalidate();  // nobody watches yet: nothing to reload
    EXPECT_EQ(loads(), 0);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(AsyncHolderTest, FirstWatchLoadsOnceAndKeepsTheValue) {
    EXPECT_TRUE(holder.watch().isLoading());
    holder.watch();
    holder.ensure();
    ASSERT_EQ(loads(), 1);
    EXPECT_EQ(changed.count(), 0);  // the watcher that started it reads the state itself

    open(0, 7);
    ASSERT_TRUE(holder.state().hasValue());
    EXPECT_EQ(*holder.state().value(), 7);
    EXPECT_EQ(changed.count(), 1);
    holder.watch();
    EXPECT_EQ(loads(), 1);
}

TEST_F(AsyncHolderTest, FailureIsKeptWithItsMessage) {
    holder.watch();
    open(0, -1);
    ASSERT_TRUE(holder.state().hasError());
    EXPECT_EQ(holder.state().value(), nullptr);
    EXPECT_EQ(AsyncHolderBase::errorText(holder.state().error()), QStringLiteral("服务繁忙"));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(AsyncHolderTest, InvalidateShowsLoadingAndLoadsAgain) {
    holder.watch();
    open(0, 1);
    holder.invalidate();
    EXPECT_TRUE(holder.state().isLoading());
    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(loads(), 2);
    open(1, 2);
    EXPECT_EQ(*holder.state().value(), 2);

    // A failed value is replaced the same way.
    holder.invalidate();
    open(2, -1);
    ASSERT_TRUE(holder.state().hasError());
    holder.invalidate();
    open(3, 4);
    EXPECT_EQ(*holder.state().value(), 4);
}

TEST_F(AsyncHolderTest, SupersededLoadIsDropped) {
    holder.watch();
    holder.invalidate();
    ASSERT_EQ(loads(), 2);
    open(1, 2);
    EXPECT_EQ(*holder.state().value(), 2);
    const int signalsSoFar = changed.count();

    open(0, 1);  // the older load ends last
    EXPECT_EQ(*holder.state().value(), 2);
    EXPECT_EQ(changed.count(), signalsSoFar);

    // Nor may an older failure replace a newer value.
    holder.invalidate();
    holder.invalidate();
    open(3, 3);
    open(2, -1);
    ASSERT_TRUE(holder.state().hasValue());
    EXPECT_EQ(*holder.state().value(), 3);
}

TEST_F(AsyncHolderTest, FutureWaitsForTheNewestLoad) {
    auto pending = holder.future();
    ASSERT_EQ(loads(), 1);
    holder.invalidate();
    open(0, 1);
    open(1, 2);
    EXPECT_EQ(testsupport::await(std::move(pending)), 2);
    // Already loaded: answers at once.
    EXPECT_EQ(testsupport::await(holder.future()), 2);
    EXPECT_EQ(loads(), 2);
}

TEST_F(AsyncHolderTest, FutureRethrowsTheFailure) {
    auto pending = holder.future();
    open(0, -1);
    EXPECT_THROW(testsupport::await(std::move(pending)), ApiException);
}

TEST(AsyncHolder, LoaderThatNeverSuspendsIsLoadedAtOnce) {
    AsyncHolder<QString> holder([]() -> QCoro::Task<QString> { co_return QStringLiteral("ok"); });
    const auto& state = holder.watch();
    ASSERT_TRUE(state.hasValue());
    EXPECT_EQ(*state.value(), QStringLiteral("ok"));
}

TEST(AsyncHolder, ALoadOutlivingItsHolderChangesNothing) {
    Gate gate(0);
    int ended = 0;
    auto holder = std::make_unique<AsyncHolder<int>>([&] { return loadThrough(&gate, &ended); });
    holder->watch();
    holder.reset();
    gate.set(5);  // the load ends after its holder is gone; AddressSanitizer watches
    EXPECT_TRUE(testsupport::waitUntil([&] { return ended == 1; }));
}

TEST(AsyncHolder, ErrorTextOfOtherExceptions) {
    EXPECT_EQ(AsyncHolderBase::errorText(std::make_exception_ptr(std::runtime_error("bad"))),
              QStringLiteral("bad"));
    EXPECT_EQ(AsyncHolderBase::errorText(std::make_exception_ptr(42)), QStringLiteral("未知错误"));
    EXPECT_TRUE(AsyncHolderBase::errorText(nullptr).isEmpty());
}

}  // namespace
