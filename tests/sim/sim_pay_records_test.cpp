/*
 * Tests of the counter's payment records list, filtered by payment method, a day range and a
 * keyword, and of its totals. Tests take money every way the counter offers: cash and balance at
 * checkout, a QR collection settled through the simulator's settle endpoint, manual booking, and
 * scan pay with a made-up code. everyRecord then reads every page, checking each record's shape
 * and that the totals repeat on every page. expectTotalsOf recomputes the count, the money
 * received and the per-method totals from the records, and checks the order the methods come in.
 */
#include "sim_books_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using simtest::Answer;
using simtest::kMall;
using simtest::SimBooksTest;
using ::testing::MatchesRegex;

const std::string kPayRecords = kMall + "/pos_pay_records";
const std::string kWechatPay = kMall + "/pos/wechat_pay";
const std::string kScanPay = kMall + "/pos/scan_pay";
const std::string kManualPay = kMall + "/pos/manual_pay";
// Outside the mall path; posting an order id here settles its pending QR collection.
const std::string kSettle = "/api/sim/v1/wechat_pay/settle";
const char* const kDateTime = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

// Seeded products and members of shop 1 (see the README's seed).
constexpr std::int64_t kCola = 1;        // 3.50
constexpr std::int64_t kPepsi = 2;       // 3.50
constexpr std::int64_t kWater = 4;       // 2.00
constexpr std::int64_t kChips = 10;      // 7.50, member 6.50
constexpr std::int64_t kChoco = 13;      // 8.90
constexpr std::int64_t kGoldMember = 1;  // pays from a balance of 500.00

// Pads the prefix with 7s to 18 characters: code("10") is "10" followed by sixteen 7s. It is used
// as a scan pay auth_code, unlike the short "123", which fails.
std::string code(const char* prefix) {
    std::string digits(prefix);
    digits.resize(18, '7');
    return digits;
}

// Every record's method must be one of these keys and carry its label.
const std::map<std::string, std::string> kLabels = {
    {"cash", "现金"}, {"wxpay", "微信"}, {"alipay", "支付宝"}, {"moneybag", "余额"}};

// first and last go out as start_date and end_date.
struct Filter {
    std::string method;  // empty: every method
    std::string first;
    std::string last;
    std::string keyword;
};

class SimPayRecordsTest : public SimBooksTest {
protected:
    SimPayRecordsTest() { _tillOpenAtStart = true; }

    nlohmann::json page(const Filter& filter, int number = 1) {
        // keyword and page are always sent with per=20; payment_method is added only when set.
        std::string query = "?start_date=" + filter.first + "&end_date=" + filter.last +
                            "&keyword=" + encoded(filter.keyword) +
                            "&page=" + std::to_string(number) + "&per=20";
        if (!filter.method.empty()) {
            query += "&payment_method=" + filter.method;
        }
        const nlohmann::json answer = data(get(kPayRecords + query));
        EXPECT_TRUE(answer.is_object()) << answer.dump();
        return answer;
    }

    Filter today(const std::string& method = "", const std::string& keyword = "") {
        return {method, dayText(0), dayText(0), keyword};
    }

    // The records of every page, checked for the shape each row has.
    std::vector<nlohmann::json> everyRecord(const Filter& filter) {
        std::vector<nlohmann::json> all;
        const nlohmann::json first = page(filter);
        const std::int64_t count = first["total_count"].get<std::int64_t>();
        // A count of 0 still reads page 1. 21 records give (21 - 1) / 20 + 1 = 2 pages, the last
        // holding 21 - 20 = 1.
        const int pages = count == 0 ? 1 : static_cast<int>((count - 1) / 20 + 1);
        for (int number = 1; number <= pages; ++number) {
            const nlohmann::json answer = number == 1 ? first : page(filter, number);
            // The count and totals cover the whole filter, so every page must repeat page 1's.
            EXPECT_EQ(answer["total_count"], first["total_count"]);
            EXPECT_EQ(answer["total_amount"], first["total_amount"]);
            EXPECT_EQ(answer["totals"], first["totals"]);
            EXPECT_EQ(answer["records"].size(),
                      static_cast<std::size_t>(number < pages ? 20 : count - (pages - 1) * 20));
            for (const nlohmann::json& record : answer["records"]) {
                expectShape(record);
                all.push_back(record);
            }
        }
        return all;
    }

    static void expectShape(const nlohmann::json& record) {
        SCOPED_TRACE(record.dump());
        EXPECT_TRUE(record["id"].is_number_integer());
        EXPECT_TRUE(record["mall_order_id"].is_number_integer());
        EXPECT_TRUE(record["trade_no"].is_string());
        EXPECT_THAT(record["out_trade_no"].get<std::string>(), MatchesRegex("PR[0-9]{14}"));
        EXPECT_GE(fenOf(record["amount"]), 0);
        const std::string method = record["payment_method"].get<std::string>();
        ASSERT_TRUE(kLabels.contains(method));
        EXPECT_EQ(record["payment_method_label"], kLabels.at(method));
        EXPECT_THAT(record["created_at"].get<std::string>(), MatchesRegex(kDateTime));
        const std::string status = record["status"].get<std::string>();
        if (status == "success") {
            EXPECT_TRUE(record["transaction_id"].is_string());
            EXPECT_THAT(record["paid_at"].get<std::string>(), MatchesRegex(kDateTime));
            // The fixed-width text format lets string order stand for time order.
            EXPECT_GE(record["paid_at"], record["created_at"]);
        } else {
            // Any status other than success must be pending or failed, and such a record carries
            // neither a transaction id nor a paid_at.
            EXPECT_THAT(status, ::testing::AnyOf("pending", "failed"));
            EXPECT_TRUE(record["transaction_id"].is_null());
            EXPECT_TRUE(record["paid_at"].is_null());
        }
        EXPECT_TRUE(record.contains("admin_name") && record.contains("remark"));
    }

    // The totals as the records of every page add them up: money received per method.
    static void expectTotalsOf(const nlohmann::json& answer,
                               const std::vector<nlohmann::json>& records) {
        std::map<std::string, std::int64_t> received;
        std::int64_t receivedFen = 0;
        for (const nlohmann::json& record : records) {
            // Only successful records add money; pending and failed ones count in total_count
            // alone.
            if (record["status"] == "success") {
                received[record["payment_method"].get<std::string>()] += fenOf(record["amount"]);
                receivedFen += fenOf(record["amount"]);
            }
        }
        EXPECT_EQ(answer["total_count"], records.size());
        EXPECT_EQ(fenOf(answer["total_amount"]), receivedFen);
        std::vector<std::string> order;
        for (const nlohmann::json& total : answer["totals"]) {
            const std::string method = total["payment_method"].get<std::string>();
            order.push_back(method);
            EXPECT_EQ(total["label"], kLabels.at(method));
            EXPECT_EQ(fenOf(total["amount"]), received[method]) << method;
        }
        std::vector<std::string> expected;
        // Totals list only methods that received money, in the fixed order cash, wxpay, alipay,
        // moneybag.
        for (const char* method : {"cash", "wxpay", "alipay", "moneybag"}) {
            if (received.contains(method)) {
                expected.push_back(method);
            }
        }
        EXPECT_EQ(order, expected);
    }

    // An unpaid wepay order of one item, left for a later collection.
    std::int64_t wepayOrder(std::int64_t productId) {
        return checkout({{"items", {line(productId, 1)}}, {"pay_method", "wepay"}})["id"]
            .get<std::int64_t>();
    }
};

// Every way of taking money at the counter lands in the records under the terminal's method
// codes, whatever became of it; the method, the days and the keyword filter them.
TEST_F(SimPayRecordsTest, MethodDaysAndKeywordFilterTheRecords) {
    start();
    const nlohmann::json cash = checkout({{"items", {line(kWater, 1)}}, {"pay_method", "cash"}});

    const std::int64_t byQr = wepayOrder(kChoco);
    // QR collection started, then settled by the simulator.
    data(post(kWechatPay, {{"order_id", byQr}}));
    data(post(kSettle, {{"order_id", byQr}}));

    const std::int64_t bookedByOwner = wepayOrder(kCola);
    // Booked by hand with the owner's token, so its record names the owner.
    data(_client->post(
        kManualPay, nlohmann::json{{"order_id", bookedByOwner}, {"payment_method", "wxpay"}}.dump(),
        ownerToken()));

    const std::int64_t alipay =
        checkout({{"items", {line(kChips, 1)}}, {"pay_method", "alipay"}})["id"]
            .get<std::int64_t>();
    data(post(kScanPay, {{"order_id", alipay}, {"auth_code", code("10")}}));

    const nlohmann::json balance = checkout({{"items", {line(kWater, 2)}},
                                             {"user_weixin_id", kGoldMember},
                                             {"pay_method", "moneybag"}});

    const std::int64_t shown = wepayOrder(kWater);
    // QR collection started and never settled, so it stays pending.
    data(post(kWechatPay, {{"order_id", shown}}));

    const std::int64_t retried = wepayOrder(kPepsi);
    // The short code fails with a remark and the padded one then succeeds, so this order has two
    // records.
    data(post(kScanPay, {{"order_id", retried}, {"auth_code", "123"}}));
    data(post(kScanPay, {{"order_id", retried}, {"auth_code", code("11")}}));

    const std::vector<nlohmann::json> all = everyRecord(today());
    const nlohmann::json summary = page(today());
    expectTotalsOf(summary, all);
    ASSERT_EQ(all.size(), 8U);
    // Received: 200 cash, 890 choco, 350 cola, 750 chips at the non-member price, 400 for two
    // waters from the balance, 350 pepsi. The pending water and the failed attempt add nothing.
    EXPECT_EQ(fenOf(summary["total_amount"]), 200 + 890 + 350 + 750 + 400 + 350);

    std::map<std::string, std::multiset<std::string>> statusesByMethod;
    for (const nlohmann::json& record : all) {
        statusesByMethod[record["payment_method"].get<std::string>()].insert(
            record["status"].get<std::string>());
        const bool byOwner = record["mall_order_id"] == bookedByOwner;
        EXPECT_EQ(record["admin_name"], byOwner ? "店长" : "收银员小王");
        if (record["status"] == "failed") {
            EXPECT_EQ(record["remark"], "付款码无效，请扫描顾客微信里的付款码");
            EXPECT_EQ(record["mall_order_id"], retried);
        } else {
            EXPECT_TRUE(record["remark"].is_null()) << record.dump();
        }
    }
    EXPECT_EQ(statusesByMethod["cash"], (std::multiset<std::string>{"success"}));
    EXPECT_EQ(statusesByMethod["wxpay"],
              (std::multiset<std::string>{"success", "success", "success", "pending", "failed"}));
    EXPECT_EQ(statusesByMethod["alipay"], (std::multiset<std::string>{"success"}));
    EXPECT_EQ(statusesByMethod["moneybag"], (std::multiset<std::string>{"success"}));

    // Each method alone, its totals its own.
    for (const auto& [method, statuses] : statusesByMethod) {
        SCOPED_TRACE(method);
        const std::vector<nlohmann::json> records = everyRecord(today(method));
        EXPECT_EQ(records.size(), statuses.size());
        for (const nlohmann::json& record : records) {
            EXPECT_EQ(record["payment_method"], method);
        }
        const nlohmann::json answer = page(today(method));
        expectTotalsOf(answer, records);
        // With one method filtered, only that method appears in totals.
        ASSERT_EQ(answer["totals"].size(), 1U);
    }

    // The keyword finds the order's trade number (in part, either case), the merchant number or
    // the provider's.
    const nlohmann::json& balanceRecord = *std::find_if(
        all.begin(), all.end(), [&](const auto& r) { return r["mall_order_id"] == balance["id"]; });
    const std::string cashTradeNo = cash["trade_no"].get<std::string>();
    struct Case {
        std::string keyword;
        std::vector<nlohmann::json> orders;
    };
    // Cases: the cash sale's full trade number; a key made of its tail from the third character
    // behind a lowercase s, found only by a part match that ignores case; the balance payment's
    // merchant number with spaces around it; and its transaction id. "PR_" finds nothing even
    // though every out_trade_no starts with PR, so _ is no wildcard.
    const Case cases[] = {
        {cashTradeNo, {cash["id"]}},
        {"s" + cashTradeNo.substr(2), {cash["id"]}},
        {" " + balanceRecord["out_trade_no"].get<std::string>() + " ", {balance["id"]}},
        {balanceRecord["transaction_id"].get<std::string>(), {balance["id"]}},
        {"%", {}},
        {"_", {}},
        {"PR_", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.keyword + "]");
        const nlohmann::json answer = page(today("", c.keyword));
        std::vector<nlohmann::json> orders;
        for (const nlohmann::json& record : answer["records"]) {
            orders.push_back(record["mall_order_id"]);
        }
        EXPECT_EQ(orders, c.orders);
        expectTotalsOf(answer, answer["records"].get<std::vector<nlohmann::json>>());
    }

    // Days: the cash sale moved to a past day (before the seeded history) leaves today's list
    // and is found on its day, both ends of the range included.
    moveOrder(cash["id"].get<std::int64_t>(), endOf("2024-02-29") - 1);
    EXPECT_EQ(page(today())["total_count"], 7);
    const nlohmann::json leapDay = page({"", "2024-02-29", "2024-02-29", ""});
    ASSERT_EQ(leapDay["records"].size(), 1U);
    EXPECT_EQ(leapDay["records"][0]["mall_order_id"], cash["id"]);
    EXPECT_EQ(leapDay["records"][0]["created_at"], "2024-02-29 23:59:59");
    EXPECT_EQ(page({"", "2024-02-28", "2024-02-29", ""})["total_count"], 1);
    EXPECT_EQ(page({"", "2024-03-01", "2024-03-01", ""})["total_count"], 0);
    // Method, a range reaching today and the keyword combine to find the moved sale once.
    EXPECT_EQ(page({"cash", "2024-02-29", dayText(0), cashTradeNo})["total_count"], 1);
    // A reversed range answers zero and empty arrays rather than a refusal.
    const nlohmann::json backwards = page({"", dayText(0), dayText(-1), ""});
    EXPECT_EQ(backwards["total_count"], 0);
    EXPECT_EQ(fenOf(backwards["total_amount"]), 0);
    EXPECT_EQ(backwards["totals"], nlohmann::json::array());
    EXPECT_EQ(backwards["records"], nlohmann::json::array());

    // Another shop's payments are that shop's.
    switchShop(2);
    // Shop 2 starts with no payments today, and its own cash sale makes one.
    EXPECT_EQ(page(today())["total_count"], 0);
    checkout({{"items", {line(101, 1)}}, {"pay_method", "cash"}});
    EXPECT_EQ(page(today())["total_count"], 1);
}

// 21 payments make two pages; the count and the money received cover both, while the pending
// and failed attempts are listed but bring in nothing.
TEST_F(SimPayRecordsTest, TotalsCoverEveryPageAndCountOnlyMoneyReceived) {
    start();
    for (int i = 1; i <= 17; ++i) {
        // 17 cash sales of 1 to 17 waters: 200 × 153 = 30600 fen.
        checkout({{"items", {line(kWater, i)}}, {"pay_method", "cash"}});
    }
    // The choco QR collection stays pending and adds nothing.
    data(post(kWechatPay, {{"order_id", wepayOrder(kChoco)}}));
    const std::int64_t retried = wepayOrder(kCola);
    // One of these two scans fails, as the status counts below show, and the cola's 350 is
    // received once.
    data(post(kScanPay, {{"order_id", retried}, {"auth_code", code("99")}}));
    data(post(kScanPay, {{"order_id", retried}, {"auth_code", code("10")}}));
    checkout({{"items", {line(kChips, 1)}},
              {"user_weixin_id", kGoldMember},
              {"pay_method", "moneybag"}});

    const std::vector<nlohmann::json> all = everyRecord(today());
    ASSERT_EQ(all.size(), 21U);
    const nlohmann::json first = page(today());
    const nlohmann::json second = page(today(), 2);
    EXPECT_EQ(first["records"].size(), 20U);
    EXPECT_EQ(second["records"].size(), 1U);
    EXPECT_EQ(page(today(), 3)["records"], nlohmann::json::array());
    expectTotalsOf(first, all);
    // 30600 + 350 + 650 (member chips from balance) = 31600 fen.
    EXPECT_EQ(fenOf(first["total_amount"]), 200 * (17 * 18 / 2) + 350 + 650);
    // Three methods received money.
    EXPECT_EQ(first["totals"].size(), 3U);

    std::multiset<std::string> statuses;
    std::set<std::int64_t> ids;
    for (std::size_t i = 0; i < all.size(); ++i) {
        statuses.insert(all[i]["status"].get<std::string>());
        ids.insert(all[i]["id"].get<std::int64_t>());
        if (i > 0) {  // newest first, the later of one millisecond first
            EXPECT_LE(all[i]["created_at"], all[i - 1]["created_at"]);
            EXPECT_LT(all[i]["id"], all[i - 1]["id"]);
        }
    }
    EXPECT_EQ(ids.size(), 21U);
    EXPECT_EQ(statuses.count("success"), 19U);
    EXPECT_EQ(statuses.count("pending"), 1U);
    EXPECT_EQ(statuses.count("failed"), 1U);
}

// A collection the provider decided by now reads as decided, in both lists, without anyone
// having asked for its status.
TEST_F(SimPayRecordsTest, DecisionsThatFellDueAreReadAsDecided) {
    sim::SimOptions quick = options();
    // With no delay the QR collection is already due when listed. Neither list asked for its
    // status, yet both read it as decided.
    quick.qrPayDelay = std::chrono::milliseconds(0);
    start(quick);
    const std::int64_t orderId = wepayOrder(kChoco);
    data(post(kWechatPay, {{"order_id", orderId}}));

    const nlohmann::json answer = page(today());
    ASSERT_EQ(answer["records"].size(), 1U);
    EXPECT_EQ(answer["records"][0]["status"], "success");
    EXPECT_EQ(fenOf(answer["total_amount"]), 890);
    const nlohmann::json orders =
        data(get(kMall + "/mall_orders?begin_at=" + dayText(0) + "&end_at=" + dayText(0)));
    ASSERT_EQ(orders.size(), 1U);
    EXPECT_EQ(orders[0]["status"], "checkouted");
}

}  // namespace
