/*
 * Twenty threads, each acting as a till with its own HTTP client, post sales to the checkout
 * endpoint at the same moment through a shared latch. Each sale carries an Idempotency-Key, and a
 * request whose connection drops is resent under the same key. After all threads join, the test
 * reads the database file directly. It checks that every sale became exactly one paid order, that
 * payment totals and the count of orders with holds match the mix of sales, and that the member's
 * stored balance fell by exactly the balance-paid total.
 */
#include "sim_books_fixture.h"

#include "sim_connection.h"
#include "sim_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using simtest::Answer;
using simtest::kMall;
using simtest::SimBooksTest;

constexpr int kClients = 20;
constexpr int kSalesEach = 200;
// Two units at 200 fen each, so every price in the expected totals below is a multiple of 200.
constexpr std::int64_t kWater = 4;        // 2.00, not stock-managed: four thousand sales keep
                                          // selling
constexpr std::int64_t kRichMember = 6;   // 磊哥, ¥1000.00 of balance

class SimLoadTest : public SimBooksTest {
protected:
    // Set in the constructor so the flag is already in place when the test body calls start().
    SimLoadTest() { _tillOpenAtStart = true; }
};

// Twenty tills selling at once, with balance payments and holds among the cash sales: every
// request is answered (never a 500), every sale is one order, and the books balance to the fen.
TEST_F(SimLoadTest, TwentyTillsSellingAtOnceKeepTheBooksToTheFen) {
    start();
    // Orders are later filtered by created_at against this value, so rows older than the test's
    // start do not enter the totals.
    const std::int64_t startedMs = sim::SimClock::nowMs();
    // Each call opens its own read of the server's database file, so it sees whatever was
    // committed at that moment, both before and after the load.
    const auto balanceOf = [&] {
        sim::SimDatabase file(_server->databaseFile());
        return file.read([](sim::SimConnection& db) {
            auto row = db.prepare("SELECT balance_fen FROM members WHERE id = ?", kRichMember);
            row.step();
            return row.integer(0);
        });
    };
    const std::int64_t balanceBefore = balanceOf();

    std::atomic<int> failures{0};
    // One vector per till, and each thread writes only its own entry, so no lock is needed; the
    // threads are joined before the vectors are read.
    std::vector<std::vector<std::int64_t>> orderIds(kClients);
    // Every thread builds its client first and then waits here, so all twenty begin selling
    // together and their requests overlap.
    std::latch ready(kClients);
    std::vector<std::thread> tills;
    for (int till = 0; till < kClients; ++till) {
        tills.emplace_back([&, till] {
            simtest::SimTestClient client(_server->baseUrl());
            int sent = 0;
            // Like the terminal's HTTP stack: a connection that closes before the answer (a
            // keep-alive closing as the next request goes out) is sent again under the same
            // key, and the books below show that nothing was done twice.
            const auto post = [&](const std::string& path, const nlohmann::json& body) {
                // `sent` counts calls to post, not attempts, so a hold and its checkout get
                // different keys, while a resend reuses the same key. For example, till 3's first
                // two calls use till-3-1 and till-3-2.
                const std::string key = "till-" + std::to_string(till) + "-" + std::to_string(++sent);
                Answer answer = client.post(path, body.dump(), _token, {{"Idempotency-Key", key}});
                // A status of -1 stands for an answer that never arrived, and gets at most two
                // resends, so three attempts in all; any other status is final.
                for (int again = 0; answer.status == -1 && again < 2; ++again) {
                    answer = client.post(path, body.dump(), _token, {{"Idempotency-Key", key}});
                }
                // A missing "code" reads as -1, so an answer without it counts as a failure. A
                // null JSON is returned, and callers test is_object() before using the result.
                if (answer.status != 200 || answer.body.value("code", -1) != 0) {
                    ++failures;
                    ADD_FAILURE() << path << ": " << answer.raw;
                    return nlohmann::json();
                }
                return answer.body["data"];
            };
            ready.arrive_and_wait();
            for (int sale = 0; sale < kSalesEach; ++sale) {
                // Odd sales sell two units and even sales one, both paid in cash.
                nlohmann::json body = {{"items", {line(kWater, sale % 2 ? 2 : 1)}},
                                       {"pay_method", "cash"}};
                // Sales 0, 10, 20 and so on replace the whole body: one unit paid from member 6's
                // balance. This branch is checked first, so such a sale never takes a hold.
                if (sale % 10 == 0) {
                    body = {{"items", {line(kWater, 1)}},
                            {"pay_method", "moneybag"},
                            {"user_weixin_id", kRichMember}};
                } else if (sale % 20 == 5) {
                    const nlohmann::json hold = post(kMall + "/pos/holds", body);
                    if (hold.is_object()) {
                        body["hold_id"] = hold["id"];
                    }
                }
                const nlohmann::json order = post(kMall + "/pos/checkout", body);
                if (order.is_object()) {
                    orderIds[till].push_back(order["id"].get<std::int64_t>());
                }
            }
        });
    }
    for (std::thread& till : tills) {
        till.join();
    }
    EXPECT_EQ(failures.load(), 0);

    // A set drops duplicates, so its size equals 4000 only if no two checkouts answered with the
    // same order id.
    std::set<std::int64_t> ids;
    for (const auto& list : orderIds) {
        ids.insert(list.begin(), list.end());
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kClients * kSalesEach));

    sim::SimDatabase file(_server->databaseFile());
    file.read([&](sim::SimConnection& db) {
        auto orders = db.prepare(
            "SELECT count(*), coalesce(sum(total_fen), 0), coalesce(sum(paid_fen), 0), "
            "coalesce(sum(status = 'paid'), 0) FROM orders WHERE created_at >= ?",
            startedMs);
        ASSERT_TRUE(orders.step());
        EXPECT_EQ(orders.integer(0), kClients * kSalesEach);  // none lost, none doubled
        // Every order was paid its full total.
        EXPECT_EQ(orders.integer(1), orders.integer(2));
        EXPECT_EQ(orders.integer(3), kClients * kSalesEach);
        // Per till, 20 balance sales × 200 + 100 odd sales × 400 + 80 other even sales × 200 =
        // 60000 fen, so 1,200,000 fen across 20 tills.
        const std::int64_t expected =
            kClients * (kSalesEach / 10 * 200 +                      // balance: water
                        (kSalesEach / 2) * 400 +                     // odd sales: two
                        (kSalesEach / 2 - kSalesEach / 10) * 200);  // other even: water
        EXPECT_EQ(orders.integer(1), expected);

        auto payments = db.prepare(
            "SELECT coalesce(sum(p.amount_fen), 0), "
            "coalesce(sum(CASE WHEN p.pay_method = 'moneybag' THEN p.amount_fen END), 0), "
            "count(*) FROM pay_records p JOIN orders o ON o.id = p.order_id "
            "WHERE o.created_at >= ? AND p.status = 'success'",
            startedMs);
        ASSERT_TRUE(payments.step());
        // The successful payment records add up to the order total, and there are as many of them
        // as orders.
        EXPECT_EQ(payments.integer(0), orders.integer(1));  // one payment per order
        EXPECT_EQ(payments.integer(2), kClients * kSalesEach);
        // 20 tills × 20 balance sales × 200 fen = 80000 fen paid from the balance.
        EXPECT_EQ(payments.integer(1), kClients * (kSalesEach / 10) * 200);

        auto holds = db.prepare("SELECT count(*) FROM orders WHERE created_at >= ? "
                                "AND hold_id IS NOT NULL",
                                startedMs);
        ASSERT_TRUE(holds.step());
        // 10 held sales per till (5, 25, …, 185), so 200 orders carry a hold_id.
        EXPECT_EQ(holds.integer(0), kClients * (kSalesEach / 20));
    });
    // This is read after the query above, so the drop must match the 80000 fen of balance
    // payments.
    EXPECT_EQ(balanceBefore - balanceOf(), kClients * (kSalesEach / 10) * 200);
}

}  // namespace
