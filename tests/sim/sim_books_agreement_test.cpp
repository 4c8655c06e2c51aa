#include "sim_books_fixture.h"

#include "sim_connection.h"
#include "sim_database.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// What used to put the counter's screens at odds, one case each: the books of the shift, the
// day, the payment records, the history and the refund card must agree as docs/books.md says.

namespace {

using simtest::Answer;
using simtest::kMall;

const std::string kShifts = kMall + "/shift_records";
const std::string kRefunds = kMall + "/pos/refunds";
const std::string kRefundable = kMall + "/pos/refundable_pay_records?per=50";

constexpr std::int64_t kWater = 4;   // 2.00
constexpr std::int64_t kChoco = 13;  // 8.90
constexpr const char* kPaidCode = "101234567890123456";

class SimBooksAgreementTest : public simtest::SimBooksTest {
protected:
    void SetUp() override {
        SimBooksTest::SetUp();
        start();
    }

    Answer as(const std::string& token, const std::string& path) {
        return _client->get(path, token);
    }
    Answer as(const std::string& token, const std::string& path, const nlohmann::json& body) {
        return _client->post(path, body.dump(), token);
    }

    nlohmann::json summaryOf(const std::string& token) {
        return data(as(token, kShifts + "/current"))["summary"];
    }
    nlohmann::json day() {
        // The day report is the owner's: the cashier role may not read it.
        return data(as(ownerToken(), kMall + "/reports/daily?date=" + dayText(0)))["summary"];
    }
    nlohmann::json records(const std::string& date) {
        return data(get(kMall + "/pos_pay_records?start_date=" + date + "&end_date=" + date +
                        "&keyword=&page=1&per=50"));
    }

    // A sale of `quantity` chocolate bars paid by the customer's payment code.
    nlohmann::json codeSale(const std::string& token, std::int64_t quantity) {
        const nlohmann::json order =
            data(as(token, kMall + "/pos/checkout",
                    {{"items", {line(kChoco, quantity)}}, {"pay_method", "wepay"}}));
        data(as(token, kMall + "/pos/scan_pay",
                {{"order_id", order["id"]}, {"auth_code", kPaidCode}}));
        return order;
    }

    std::int64_t paymentOf(const nlohmann::json& orderId) {
        sim::SimDatabase file(_server->databaseFile());
        return file.read([&](sim::SimConnection& db) {
            auto row = db.prepare("SELECT max(id) FROM pay_records WHERE order_id = ?",
                                  orderId.get<std::int64_t>());
            row.step();
            return row.integer(0);
        });
    }

    static std::int64_t breakdownFen(const nlohmann::json& summary, const std::string& method) {
        for (const nlohmann::json& share : summary["pay_breakdown"]) {
            if (share["payment_method"] == method) {
                return fenOf(share["amount"]);
            }
        }
        return 0;
    }
};

// Two tills signed in to one account: one switching store leaves the other's store, shift and
// sales where they were.
TEST_F(SimBooksAgreementTest, aStoreSwitchOnOneTillDoesNotMoveAnotherTillOfTheSameAccount) {
    const std::string tillA = _token;
    const std::string tillB = _client->token("cashier", kCashierPassword);
    ASSERT_FALSE(tillB.empty());
    data(as(tillA, kShifts, {{"opening_cash", 100}}));

    data(as(tillB, kMall + "/pos/switch_sub_shop", {{"sub_shop_id", 2}}));
    EXPECT_EQ(data(as(tillB, kMall + "/pos/sub_shops"))["current_sub_shop_id"], 2);
    EXPECT_EQ(data(as(tillA, kMall + "/pos/sub_shops"))["current_sub_shop_id"], 1);

    const nlohmann::json state = data(as(tillA, kShifts + "/current"));
    EXPECT_EQ(state["has_active_shift"], true);
    data(
        as(tillA, kMall + "/pos/checkout", {{"items", {line(kWater, 3)}}, {"pay_method", "cash"}}));
    const nlohmann::json summary = summaryOf(tillA);
    EXPECT_EQ(summary["order_count"], 1);
    EXPECT_EQ(fenOf(summary["cash_expected"]), 10000 + 600);
    EXPECT_EQ(data(as(tillB, kShifts + "/current"))["has_active_shift"], false);

    // A shop switch on B leaves A in its shop; a new sign-in starts where the account was last.
    data(as(tillB, "/api/merchant/common/v1/sessions/switch_shop", {{"shop_id", 2}}));
    EXPECT_EQ(data(as(tillA, "/api/merchant/common/v1/admins/info"))["current_shop"]["id"], 1);
    EXPECT_EQ(data(as(tillB, "/api/merchant/common/v1/admins/info"))["current_shop"]["id"], 2);
    const std::string tillC = _client->token("cashier", kCashierPassword);
    EXPECT_EQ(data(as(tillC, "/api/merchant/common/v1/admins/info"))["current_shop"]["id"], 2);
}

// A voucher written off pays its goods by a method of its own: revenue and received rise
// together, nothing is left unsettled and the payment records list it; the till's cash does not
// move.
TEST_F(SimBooksAgreementTest, aVoucherWriteOffIsPaidByItsOwnMethodAndLeavesNothingUnsettled) {
    data(post(kShifts, {{"opening_cash", 50}}));
    data(post(kMall + "/pos/vouchers/verify",
              {{"voucher_code", "66668888"}, {"source", "internal"}}));

    const nlohmann::json summary = summaryOf(_token);
    EXPECT_EQ(fenOf(summary["revenue"]), 700);
    EXPECT_EQ(fenOf(summary["received_amount"]), 700);
    EXPECT_EQ(fenOf(summary["unsettled_amount"]), 0);
    EXPECT_EQ(breakdownFen(summary, "voucher"), 700);
    EXPECT_EQ(fenOf(summary["cash_expected"]), 5000);

    const nlohmann::json today = records(dayText(0));
    EXPECT_EQ(fenOf(today["total_amount"]), 700);
    ASSERT_EQ(today["records"].size(), 1U);
    EXPECT_EQ(today["records"][0]["payment_method_label"], "券核销");
    // Nothing of it can be refunded at the counter.
    EXPECT_EQ(data(_client->get(kRefundable, ownerToken()))["total_count"], 0);
}

// Cash goes back out of a till someone counts: in a shift it leaves that shift's till; with no
// shift running it is refused, while a refund through the customer's WeChat needs no till.
TEST_F(SimBooksAgreementTest, aCashRefundLeavesTheRefundingOperatorsTillOrIsRefused) {
    const std::string owner = ownerToken();
    const nlohmann::json shift = data(as(owner, kShifts, {{"opening_cash", 200}}))["shift"];
    const nlohmann::json cash = data(
        as(owner, kMall + "/pos/checkout", {{"items", {line(kChoco, 2)}}, {"pay_method", "cash"}}));
    const nlohmann::json code = codeSale(owner, 1);
    data(as(owner, kRefunds, {{"mall_pos_pay_record_id", paymentOf(cash["id"])}, {"amount", 5}}));
    nlohmann::json summary = summaryOf(owner);
    EXPECT_EQ(fenOf(summary["cash_expected"]), 20000 + 1780 - 500);
    EXPECT_EQ(fenOf(summary["refunded_amount"]), 500);

    data(as(owner, kShifts + "/" + shift["id"].dump() + "/close", {{"closing_cash", 202.8}}));
    expectRefused(
        as(owner, kRefunds, {{"mall_pos_pay_record_id", paymentOf(cash["id"])}, {"amount", 1}}),
        200, "请先开班再退现金");
    data(as(owner, kRefunds, {{"mall_pos_pay_record_id", paymentOf(code["id"])}, {"amount", 1}}));
    EXPECT_EQ(fenOf(day()["refunded_amount"]), 600);
}

// Recharges and member cards are stored value beside revenue: received, in the till, never
// an order sold; the day and the history count the same orders.
TEST_F(SimBooksAgreementTest, aRechargeIsStoredValueNotRevenueAndTheHistoryCountsTheSameOrders) {
    data(post(kShifts, {{"opening_cash", 0}}));
    data(post(kMall + "/pos/recharges",
              {{"pay_method", "cash"}, {"amount", 50}, {"user_weixin_id", 2}}));
    data(post(kMall + "/pos/checkout", {{"items", {line(kWater, 1)}}, {"pay_method", "cash"}}));

    for (const nlohmann::json& summary : {summaryOf(_token), day()}) {
        EXPECT_EQ(summary["order_count"], 1) << summary.dump();
        EXPECT_EQ(fenOf(summary["revenue"]), 200);
        EXPECT_EQ(summary["stored_value_count"], 1);
        EXPECT_EQ(fenOf(summary["stored_value_amount"]), 5000);
        EXPECT_EQ(fenOf(summary["received_amount"]), 5200);
        EXPECT_EQ(fenOf(summary["unsettled_amount"]), 0);
    }
    EXPECT_EQ(fenOf(summaryOf(_token)["cash_expected"]), 5200);
    const Answer history = get(kMall + "/mall_orders?begin_at=" + dayText(0) +
                               "&end_at=" + dayText(0) + "&page=1&per=20");
    data(history);
    EXPECT_EQ(history.body["total_count"], day()["order_count"]);
}

// A refund is dated when its money went back, by the day and the records alike: a payout that
// failed yesterday and went through today is today's on both.
TEST_F(SimBooksAgreementTest, aRefundRetriedTheNextDayIsThatDaysOnEveryScreen) {
    const std::string owner = ownerToken();
    const nlohmann::json sale = codeSale(owner, 2);
    data(post("/api/sim/v1/refunds/fail_next", {{"count", 1}, {"message", "渠道繁忙"}}));
    const nlohmann::json failed = data(
        as(owner, kRefunds, {{"mall_pos_pay_record_id", paymentOf(sale["id"])}, {"amount", 3}}));
    ASSERT_EQ(failed["status"], "failed");
    {
        sim::SimDatabase file(_server->databaseFile());
        file.write([&](sim::SimConnection& db) {
            db.run("UPDATE refunds SET created_at = ? WHERE id = ?", startOf(dayText(-1)) + 1000,
                   failed["id"].get<std::int64_t>());
        });
    }
    const std::int64_t yesterdayKept = fenOf(records(dayText(-1))["total_amount"]);
    data(as(owner, kRefunds + "/" + failed["id"].dump() + "/retry_refund",
            nlohmann::json::object()));

    const nlohmann::json today = day();
    EXPECT_EQ(fenOf(today["refunded_amount"]), 300);
    EXPECT_EQ(fenOf(records(dayText(0))["total_amount"]),
              fenOf(today["received_amount"]) - fenOf(today["refunded_amount"]));
    EXPECT_EQ(fenOf(records(dayText(-1))["total_amount"]), yesterdayKept);
}

// The refund card accounts for every fen of the payment: a failed payout waiting for a retry is
// shown, neither refundable nor paid back.
TEST_F(SimBooksAgreementTest, theRefundCardShowsTheMoneyOfAFailedPayout) {
    const std::string owner = ownerToken();
    const nlohmann::json sale = codeSale(owner, 2);
    data(as(owner, kRefunds, {{"mall_pos_pay_record_id", paymentOf(sale["id"])}, {"amount", 2}}));
    data(post("/api/sim/v1/refunds/fail_next", {{"count", 1}}));
    data(as(owner, kRefunds, {{"mall_pos_pay_record_id", paymentOf(sale["id"])}, {"amount", 4}}));

    const nlohmann::json list = data(as(owner, kRefundable))["list"];
    ASSERT_EQ(list.size(), 1U);
    const nlohmann::json& card = list[0];
    EXPECT_EQ(fenOf(card["refunded_amount"]), 200);
    EXPECT_EQ(fenOf(card["refund_failed_amount"]), 400);
    EXPECT_EQ(fenOf(card["refundable_amount"]), 1780 - 600);
    EXPECT_EQ(fenOf(card["amount"]), fenOf(card["refundable_amount"]) +
                                         fenOf(card["refunded_amount"]) +
                                         fenOf(card["refund_failed_amount"]));
}

// Cash taken with no shift running would be in no till's count: refused before any money moves.
TEST_F(SimBooksAgreementTest, aCashSaleWithNoShiftIsRefused) {
    expectRefused(
        post(kMall + "/pos/checkout", {{"items", {line(kWater, 1)}}, {"pay_method", "cash"}}), 200,
        "请先开班");
    data(post(kShifts, {{"opening_cash", 0}}));
    data(post(kMall + "/pos/checkout", {{"items", {line(kWater, 1)}}, {"pay_method", "cash"}}));
}

}  // namespace
