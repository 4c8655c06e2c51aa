/*
 * Drives the simulated server's refund flows from end to end. These are after-sale requests
 * (listed, approved, rejected, retried) and counter refunds of the owner's own payments, with
 * their effects on member balances, the till's expected cash, payment records and idempotent
 * replays. SimRefundTest posts as the owner through ownerToken(), while the fixture's
 * get/post/checkout act as the default account that the tests treat as the cashier. It reads the
 * server's database file for payment ids, payout counts and refunded_fen. failNextPayouts queues
 * payout failures, which only payouts through a payment channel use up. All money is compared in
 * fen through fenOf.
 */
#include "sim_books_fixture.h"

#include "sim_schema.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <latch>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using simtest::Answer;
using simtest::kMall;
using simtest::SimBooksTest;
using ::testing::MatchesRegex;

const std::string kRequests = kMall + "/mall_refunds";
// The page and size are already in the query, so callers append more filters with "&", as the
// keyword search does.
const std::string kRefundable = kMall + "/pos/refundable_pay_records?page=1&per=50";
const std::string kRefunds = kMall + "/pos/refunds";
const std::string kShifts = kMall + "/shift_records";
const char* const kDateTime = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
// Callers append the remaining refundable amount in yuan with two decimals, for example "10.00"
// for an untouched 10.00 payment or "0.00" once all of it is taken.
const std::string kTooMuch = "退款金额超过可退金额 ¥";
const std::string kAbnormalOnly = "只有打款异常的售后单可以重试";
// The same message answers a second approval and a rejection after a decision; neither moves
// money.
const std::string kDecided = "该售后单已审批过，不能重复处理";

// The seeded after-sale requests of shop 1 (see the README's seed), in seeding order.
constexpr std::int64_t kOnlinePending = 1;   // 维达抽纸 10.90, WeChat, 娜娜
// These ids follow the seeded requests' insertion order, but the list is sorted by created_at, so
// list order differs from id order: kRejected (6) comes last in the unfiltered list.
constexpr std::int64_t kBalancePending = 2;  // 飘柔洗发水 32.90, balance of 磊哥
constexpr std::int64_t kCashPending = 3;     // 养乐多 12.50, cash, 娜娜
constexpr std::int64_t kAbnormal = 4;        // 葡式蛋挞 16.00, WeChat payout failed
constexpr std::int64_t kPaidBack = 5;        // 猕猴桃 15.90, paid back
constexpr std::int64_t kRejected = 6;        // 蒙牛酸奶 4.50, no member
// This is a member id, not a request id, so sharing the value 6 with kRejected is harmless.
constexpr std::int64_t kBalanceMember = 6;   // 磊哥, ¥1000.00
constexpr std::int64_t kGoldMember = 1;      // 阿伟, ¥500.00

// Seeded products of shop 1.
constexpr std::int64_t kCola = 1;    // 3.50, member 3.00
constexpr std::int64_t kWater = 4;   // 2.00
constexpr std::int64_t kChoco = 13;  // 8.90

constexpr const char* kPaidCode = "101234567890123456";     // paid at once
constexpr const char* kInvalidCode = "991234567890123456";  // refused by the provider

class SimRefundTest : public SimBooksTest {
protected:
    // The flag is set in the constructor so that it is already in place when each test body calls
    // start().
    SimRefundTest() { _tillOpenAtStart = true; }

    // The owner's token, not the fixture's _token, so these calls pass the approval and refund
    // permission checks that the cashier fails.
    Answer ownerGet(const std::string& path) { return _client->get(path, ownerToken()); }
    // `key`, when given, goes in an Idempotency-Key header, empty or not.
    Answer ownerPost(const std::string& path, const nlohmann::json& body,
                     const std::optional<std::string>& key = std::nullopt) {
        // std::nullopt sends no header, but an empty string sends an empty Idempotency-Key; the
        // idempotency test relies on the server treating that the same as no key.
        httplib::Headers headers;
        if (key) {
            headers.emplace("Idempotency-Key", *key);
        }
        return _client->post(path, body.dump(), ownerToken(), headers);
    }

    // Reads the test's data file beside the running server.
    template <typename Read>
    auto readFile(Read&& read) {
        // The callable is forwarded to SimDatabase::read, and its return type becomes readFile's,
        // so one helper serves all the count and id queries below.
        sim::SimDatabase file(_server->databaseFile());
        return file.read(std::forward<Read>(read));
    }

    // The list's entries, checking the list envelope beside them.
    std::vector<nlohmann::json> requests(const std::string& query, std::int64_t* total = nullptr) {
        // Besides returning the entries, this checks that every list answer has an array payload
        // and an integer total_count.
        const Answer answer = get(kRequests + query);
        const nlohmann::json list = data(answer);
        EXPECT_TRUE(list.is_array()) << answer.raw;
        EXPECT_TRUE(answer.body["total_count"].is_number_integer()) << answer.raw;
        if (total != nullptr) {
            *total = answer.body.value("total_count", std::int64_t{-1});
        }
        return list.is_array() ? list.get<std::vector<nlohmann::json>>()
                               : std::vector<nlohmann::json>();
    }

    nlohmann::json request(std::int64_t id) {
        // Only the first 100 entries are searched, which covers the six seeded requests. A missing
        // id records a failure and returns null JSON, so the caller's field checks then fail.
        for (const nlohmann::json& entry : requests("?per=100")) {
            if (entry["id"] == id) {
                return entry;
            }
        }
        ADD_FAILURE() << "no request " << id;
        return {};
    }

    Answer approve(std::int64_t id, const std::string& decision,
                   const std::optional<std::string>& key = std::nullopt) {
        // The decision string is sent as given; checking it is left to the server, which the
        // rejection test exercises with bad values.
        return ownerPost(kRequests + "/" + std::to_string(id) + "/approve",
                         {{"approval_status", decision}}, key);
    }
    Answer retryRequest(std::int64_t id, const std::optional<std::string>& key = std::nullopt) {
        // The retry body is an empty JSON object; the request id in the path is all the server is
        // given.
        return ownerPost(kRequests + "/" + std::to_string(id) + "/retry_refund",
                         nlohmann::json::object(), key);
    }

    Answer refund(std::int64_t payRecordId, const nlohmann::json& amount,
                  const std::optional<std::string>& key = std::nullopt) {
        return ownerPost(kRefunds, {{"mall_pos_pay_record_id", payRecordId}, {"amount", amount}},
                         key);
    }
    Answer retryRefund(const nlohmann::json& refundId,
                       const std::optional<std::string>& key = std::nullopt) {
        // The id is spliced in through dump(), so an integer id such as 999999 appears in the path
        // as its plain digits.
        return ownerPost(kRefunds + "/" + refundId.dump() + "/retry_refund",
                         nlohmann::json::object(), key);
    }

    void failNextPayouts(int count, const std::string& message) {
        // This posts to the simulator's control route. Each queued fault makes one later channel
        // payout fail with the given message, and balance or cash refunds leave the queue alone.
        data(post("/api/sim/v1/refunds/fail_next", {{"count", count}, {"message", message}}));
    }

    nlohmann::json openOwnerShift(double openingYuan) {
        // The opening cash is in yuan, so 100 here is the 10000 fen that the summaries start
        // cash_expected from.
        return data(ownerPost(kShifts, {{"opening_cash", openingYuan}}))["shift"];
    }
    nlohmann::json ownerSummary() { return data(ownerGet(kShifts + "/current"))["summary"]; }

    // A sale the owner makes and collects at once; its successful payment's id.
    std::int64_t ownerSale(const nlohmann::json& body, const char* code = nullptr) {
        // Cash and balance sales are paid by checkout itself; a code triggers scan_pay to collect.
        // Either way the latest payment record is returned, so an invalid code gives the failed
        // payment's id.
        const nlohmann::json order = data(ownerPost(kMall + "/pos/checkout", body));
        if (code != nullptr) {
            data(ownerPost(kMall + "/pos/scan_pay",
                           {{"order_id", order["id"]}, {"auth_code", code}}));
        }
        return paymentOf(order["id"].get<std::int64_t>());
    }

    // The order's latest payment record.
    std::int64_t paymentOf(std::int64_t orderId) {
        return readFile([&](sim::SimConnection& db) {
            // max(id) picks the order's last payment attempt, which is the one whose state the
            // tests inspect.
            auto row = db.prepare("SELECT max(id) FROM pay_records WHERE order_id = ?", orderId);
            row.step();
            return row.integer(0);
        });
    }

    std::int64_t balanceOf(std::int64_t memberId) {
        // The member's available_balance, converted to fen so that exact differences such as +3290
        // can be compared.
        return fenOf(
            data(get(kMall + "/user_weixins/" + std::to_string(memberId)))["available_balance"]);
    }

    // Payouts written for the payment, and what its refunds claim of it.
    std::int64_t refundsOf(std::int64_t payRecordId) {
        return readFile([&](sim::SimConnection& db) {
            // The number of refund rows for the payment. A retried payout reuses its row, and
            // refusals write none, so the count tracks refunds actually started.
            auto row =
                db.prepare("SELECT count(*) FROM refunds WHERE pay_record_id = ?", payRecordId);
            row.step();
            return row.integer(0);
        });
    }
    std::int64_t claimedOf(std::int64_t payRecordId) {
        return readFile([&](sim::SimConnection& db) {
            // refunded_fen counts a payout that failed and waits for retry as already claimed:
            // after a failed 5.00 refund of 8.90 it reads 500 while the list shows 0 refunded and
            // 3.90 refundable.
            auto row = db.prepare("SELECT refunded_fen FROM pay_records WHERE id = ?", payRecordId);
            row.step();
            return row.integer(0);
        });
    }

    // The owner's refundable payments by id.
    std::map<std::int64_t, nlohmann::json> refundableById(const nlohmann::json& page) {
        // Keyed by id, so list order is lost; the newest-first check reads page["list"] directly
        // instead.
        std::map<std::int64_t, nlohmann::json> byId;
        for (const nlohmann::json& record : page["list"]) {
            byId[record["id"].get<std::int64_t>()] = record;
        }
        return byId;
    }

    // A sale the cashier collects at once by the customer's payment code; its order's id.
    std::int64_t cashierCodeSale(const nlohmann::json& item) {
        // Checkout and scan_pay go through the fixture's own calls, so the payment belongs to the
        // cashier's till, not the owner's shift. The order id is returned, so callers wrap it in
        // paymentOf.
        const std::int64_t orderId =
            checkout({{"items", {item}}, {"pay_method", "wepay"}})["id"].get<std::int64_t>();
        data(post(kMall + "/pos/scan_pay", {{"order_id", orderId}, {"auth_code", kPaidCode}}));
        return orderId;
    }

    // Keys of 100 and 101 characters, to probe the limit on key length.
    static std::string keyOf(std::size_t length) { return std::string(length, 'k'); }
};

TEST_F(SimRefundTest, ListsTheShopsRequestsNewestFirstByFilter) {
    start();
    std::int64_t total = -1;
    // All six seeded requests fit on one page of 20, and total_count agrees.
    const std::vector<nlohmann::json> all = requests("?page=1&per=20", &total);
    EXPECT_EQ(total, 6);
    ASSERT_EQ(all.size(), 6U);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const nlohmann::json& entry = all[i];
        SCOPED_TRACE(entry.dump());
        EXPECT_TRUE(entry["id"].is_number_integer());
        EXPECT_THAT(entry["refund_no"].get<std::string>(), MatchesRegex("AS[0-9]{14}"));
        EXPECT_THAT(entry["created_at"].get<std::string>(), MatchesRegex(kDateTime));
        if (i > 0) {
            // The timestamps have a fixed width, so comparing them as strings is comparing them in
            // time, and each entry must be no newer than the one before it.
            EXPECT_LE(entry["created_at"], all[i - 1]["created_at"]);
        }
        EXPECT_GT(fenOf(entry["amount"]), 0);
        EXPECT_TRUE(entry["mall_order_item"].is_object());
        EXPECT_TRUE(entry["mall_order_item"]["quantity"].is_number_integer());
        EXPECT_THAT(entry["mall_order_item"]["mall_product_avatar"].get<std::string>(),
                    MatchesRegex("http://.*/assets/products/[0-9]+\\.png"));
        EXPECT_TRUE(entry["user_weixin"].is_object() || entry["user_weixin"].is_null());
    }

    // What each seeded request is, in the wording the terminal shows.
    struct Expected {
        std::int64_t id;
        std::string product;
        std::int64_t amountFen;
        std::string type;
        std::string status;
        std::string statusZh;
        std::string approval;
        std::string approvalZh;
        std::string channel;
        std::string customer;  // real name; empty: no member
    };
    const Expected expected[] = {
        {kOnlinePending, "维达抽纸", 1090, "仅退款", "PENDING", "待退款", "pending", "待审批",
         "wxpay", "李娜"},
        {kBalancePending, "飘柔洗发水", 3290, "退货退款", "PENDING", "待退款", "pending", "待审批",
         "moneybag", "赵磊"},
        {kCashPending, "养乐多", 1250, "退货退款", "PENDING", "待退款", "pending", "待审批", "cash",
         "李娜"},
        {kAbnormal, "葡式蛋挞", 1600, "仅退款", "ABNORMAL", "打款异常", "success", "已通过",
         "wxpay", "赵磊"},
        {kPaidBack, "猕猴桃", 1590, "仅退款", "SUCCESS", "已退款", "success", "已通过", "wxpay",
         "张伟"},
        {kRejected, "蒙牛酸奶", 450, "退货退款", "CLOSED", "已关闭", "fail", "已拒绝", "cash", ""},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.id);
        const nlohmann::json entry = request(e.id);
        EXPECT_EQ(entry["mall_order_item"]["mall_product_name"], e.product);
        EXPECT_EQ(fenOf(entry["amount"]), e.amountFen);
        EXPECT_EQ(entry["refund_type_zh"], e.type);
        EXPECT_EQ(entry["status"], e.status);
        EXPECT_EQ(entry["status_zh"], e.statusZh);
        EXPECT_EQ(entry["approval_status"], e.approval);
        EXPECT_EQ(entry["approval_status_zh"], e.approvalZh);
        EXPECT_EQ(entry["channel"], e.channel);
        if (e.customer.empty()) {
            EXPECT_TRUE(entry["user_weixin"].is_null());
        } else {
            EXPECT_EQ(entry["user_weixin"]["real_name"], e.customer);
        }
        // success_at is filled only for a paid-back request and error_message only for one whose
        // payout failed; every other state must leave them null.
        EXPECT_EQ(entry["success_at"].is_null(), e.status != "SUCCESS");
        EXPECT_EQ(entry["error_message"].is_null(), e.status != "ABNORMAL");
    }
    EXPECT_EQ(request(kAbnormal)["error_message"], "微信支付退款失败：商户可用余额不足");

    // The terminal's three chips and the other filters.
    struct Filter {
        std::string query;
        std::vector<std::int64_t> ids;  // newest first
    };
    // Each query's expected ids must match both in order, newest first, and in total_count. Empty
    // filter values act as no filter and return all six.
    const Filter filters[] = {
        {"?approval_status=pending&page=1&per=20", {kCashPending, kBalancePending, kOnlinePending}},
        {"?status=ABNORMAL&page=1&per=20", {kAbnormal}},
        {"?status=SUCCESS", {kPaidBack}},
        {"?approval_status=fail", {kRejected}},
        {"?approval_status=success&status=ABNORMAL", {kAbnormal}},
        {"?approval_status=pending&status=SUCCESS", {}},
        {"?status=&approval_status=",
         {kPaidBack, kCashPending, kBalancePending, kAbnormal, kOnlinePending, kRejected}},
    };
    for (const Filter& filter : filters) {
        SCOPED_TRACE(filter.query);
        std::int64_t count = -1;
        std::vector<std::int64_t> ids;
        for (const nlohmann::json& entry : requests(filter.query, &count)) {
            ids.push_back(entry["id"].get<std::int64_t>());
        }
        EXPECT_EQ(count, static_cast<std::int64_t>(filter.ids.size()));
        EXPECT_EQ(ids, filter.ids);
    }

    // Pages of two; the count covers them all.
    std::int64_t paged = -1;
    // Page 2 of size 2 must be entries 3 and 4 of the full newest-first list, while total_count
    // still reports all six.
    const std::vector<nlohmann::json> second = requests("?page=2&per=2", &paged);
    EXPECT_EQ(paged, 6);
    ASSERT_EQ(second.size(), 2U);
    EXPECT_EQ(second[0]["id"], all[2]["id"]);
    EXPECT_EQ(second[1]["id"], all[3]["id"]);

    // Status and approval values are matched exactly, case included, and a page of 0 or a
    // non-numeric per is rejected with 422 rather than falling back to a default.
    for (const std::string query : {"?status=abnormal", "?status=DONE", "?approval_status=approved",
                                    "?approval_status=PENDING", "?page=0", "?per=x"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(get(kRequests + query).status, 422);
    }

    // Another shop has requests of its own, none here.
    switchShop(2);
    EXPECT_TRUE(requests("").empty());
    data(ownerPost("/api/merchant/common/v1/sessions/switch_shop", {{"shop_id", 2}}));
    expectRefused(approve(kBalancePending, "success"), 200, "售后单不存在");
    expectRefused(retryRequest(kAbnormal), 200, "售后单不存在");
}

// Approval pays the money back at once through the payment the order was paid by: the member's
// balance to the fen, cash out of the approver's till, WeChat through the simulated channel.
TEST_F(SimRefundTest, ApprovalPaysBackThroughTheOriginalPayment) {
    start();
    const std::int64_t balance = balanceOf(kBalanceMember);
    // The owner's till starts at 100 yuan, so cash_expected starts at 10000 fen, and the cash
    // refund below takes it to 8750.
    const nlohmann::json shift = openOwnerShift(100);
    const auto lineOf = [&](std::int64_t productId) {
        // This searches the owner's order history from five days ago through yesterday and returns
        // the first line with the product; a missing product records a failure and returns null.
        for (const nlohmann::json& order :
             data(ownerGet(kMall + "/mall_orders?begin_at=" + dayText(-5) +
                           "&end_at=" + dayText(-1) + "&per=100"))) {
            for (const nlohmann::json& item : order["mall_order_items"]) {
                if (item["mall_product_id"] == productId) {
                    return item;
                }
            }
        }
        ADD_FAILURE() << "no line of product " << productId;
        return nlohmann::json();
    };
    EXPECT_EQ(lineOf(38)["is_refund"], false);
    EXPECT_EQ(lineOf(47)["is_refund"], true);  // the request paid back before

    const nlohmann::json toBalance = data(approve(kBalancePending, "success"));
    EXPECT_EQ(toBalance["id"], kBalancePending);
    EXPECT_EQ(toBalance["approval_status"], "success");
    EXPECT_EQ(toBalance["status"], "SUCCESS");
    EXPECT_THAT(toBalance["success_at"].get<std::string>(), MatchesRegex(kDateTime));
    EXPECT_EQ(balanceOf(kBalanceMember), balance + 3290);
    // Product 38's line turns refunded once kBalancePending is approved, so the approval marks the
    // order line as well as paying the money.
    EXPECT_EQ(lineOf(38)["is_refund"], true);

    const nlohmann::json inCash = data(approve(kCashPending, "success"));
    EXPECT_EQ(inCash["status"], "SUCCESS");
    const nlohmann::json summary = ownerSummary();
    // Cash goes back out of the approver's open till: 1250 refunded in cash and 10000 − 1250 =
    // 8750 expected. received_amount stays 0 because nothing was sold in this shift.
    EXPECT_EQ(fenOf(summary["cash_refunded"]), 1250);
    EXPECT_EQ(fenOf(summary["refunded_amount"]), 3290 + 1250);
    EXPECT_EQ(fenOf(summary["cash_expected"]), 10000 - 1250);
    EXPECT_EQ(fenOf(summary["received_amount"]), 0);

    const nlohmann::json byWeChat = data(approve(kOnlinePending, "success"));
    EXPECT_EQ(byWeChat["status"], "SUCCESS");
    // The WeChat refund adds 1090 to refunded_amount, but cash_expected stays at 8750 because no
    // cash left the till.
    EXPECT_EQ(fenOf(ownerSummary()["refunded_amount"]), 3290 + 1250 + 1090);
    EXPECT_EQ(fenOf(ownerSummary()["cash_expected"]), 10000 - 1250);

    // Decided once: neither a second approval nor a rejection moves anything.
    expectRefused(approve(kBalancePending, "success"), 200, kDecided);
    // The rejection after approval is refused as already decided, and the balance still shows the
    // single 3290 credit.
    expectRefused(approve(kBalancePending, "fail"), 200, kDecided);
    EXPECT_EQ(balanceOf(kBalanceMember), balance + 3290);
    EXPECT_EQ(requests("?approval_status=pending").size(), 0U);

    // The till is counted with the cash that went out of it.
    const nlohmann::json closed =
        data(ownerPost(kShifts + "/" + shift["id"].dump() + "/close", {{"closing_cash", 87.5}}));
    // Closing with 87.50 yuan matches the 8750 fen expected, so the difference is 0.
    EXPECT_EQ(fenOf(closed["summary"]["cash_expected"]), 8750);
    EXPECT_EQ(fenOf(closed["summary"]["cash_difference"]), 0);
}

TEST_F(SimRefundTest, RejectionClosesTheRequestAndPaysNothing) {
    start();
    const std::int64_t balance = balanceOf(kBalanceMember);
    // A rejection closes the request without any payout, leaves success_at null and the balance
    // unchanged, and a later retry is refused because only abnormal requests can be retried.
    const nlohmann::json rejected = data(approve(kBalancePending, "fail"));
    EXPECT_EQ(rejected["approval_status"], "fail");
    EXPECT_EQ(rejected["approval_status_zh"], "已拒绝");
    EXPECT_EQ(rejected["status"], "CLOSED");
    EXPECT_TRUE(rejected["success_at"].is_null());
    EXPECT_EQ(balanceOf(kBalanceMember), balance);
    expectRefused(approve(kBalancePending, "success"), 200, kDecided);
    EXPECT_EQ(balanceOf(kBalanceMember), balance);
    expectRefused(retryRequest(kBalancePending), 200, kAbnormalOnly);

    for (const nlohmann::json& body :
         {nlohmann::json::object(), nlohmann::json{{"approval_status", "approve"}},
          nlohmann::json{{"approval_status", true}}}) {
        SCOPED_TRACE(body.dump());
        // A missing, misspelt or boolean approval_status is rejected with 422 before the request
        // is touched, so request 1 stays pending.
        expectRefused(ownerPost(kRequests + "/1/approve", body), 422,
                      "审批结果应为 success（通过）或 fail（拒绝）");
    }
    // An unknown request id is a 200 refusal, not a 422.
    expectRefused(approve(999, "fail"), 200, "售后单不存在");
    EXPECT_EQ(request(kOnlinePending)["approval_status"], "pending");
}

// The cashier reads the requests but decides none and retries none; the refusal comes before
// anything is looked at.
TEST_F(SimRefundTest, CashierReadsButCannotApproveOrRetry) {
    start();
    const std::int64_t balance = balanceOf(kBalanceMember);
    // The cashier can read all six requests; every change that follows must be refused with 403,
    // naming the missing permission.
    EXPECT_EQ(requests("").size(), 6U);
    expectRefused(post(kRequests + "/2/approve", {{"approval_status", "success"}}), 403,
                  "无权限：本账号角色缺少「退款管理-审批」，请联系店主在角色权限里开通");
    expectRefused(post(kRequests + "/4/retry_refund", nlohmann::json::object()), 403,
                  "无权限：本账号角色缺少「退款管理-编辑」，请联系店主在角色权限里开通");
    const std::string lacksRefund =
        "无权限：本账号角色缺少「订单管理-退款」，请联系店主在角色权限里开通";
    // The refundable list and both counter refund routes share one permission, so all three give
    // the same refusal.
    expectRefused(get(kRefundable), 403, lacksRefund);
    expectRefused(post(kRefunds, {{"mall_pos_pay_record_id", 1}, {"amount", 1}}), 403, lacksRefund);
    expectRefused(post(kRefunds + "/1/retry_refund", nlohmann::json::object()), 403, lacksRefund);
    // After the refusals, balance, approval and payout state are all exactly as seeded.
    EXPECT_EQ(balanceOf(kBalanceMember), balance);
    EXPECT_EQ(request(kBalancePending)["approval_status"], "pending");
    EXPECT_EQ(request(kAbnormal)["status"], "ABNORMAL");
}

// Only a failed payout is paid out again, through the same payout, until it succeeds once.
TEST_F(SimRefundTest, RetryPaysOutOnlyAnAbnormalRequestAndOnlyOnce) {
    start();
    // Pending, paid-back, rejected and unknown requests are all refused; only ABNORMAL can be
    // retried.
    expectRefused(retryRequest(kOnlinePending), 200, kAbnormalOnly);
    expectRefused(retryRequest(kPaidBack), 200, kAbnormalOnly);
    expectRefused(retryRequest(kRejected), 200, kAbnormalOnly);
    expectRefused(retryRequest(999), 200, "售后单不存在");

    const auto payoutsOf = [&](std::int64_t requestId) {
        return readFile([&](sim::SimConnection& db) {
            // The payout rows of a request: their count and how many succeeded. sum of the
            // comparison counts true as 1, and coalesce turns the NULL sum of no rows into 0.
            auto row = db.prepare(
                "SELECT count(*), coalesce(sum(status = 'success'), 0) FROM refunds "
                "WHERE mall_refund_id = ?",
                requestId);
            row.step();
            return std::make_pair(row.integer(0), row.integer(1));
        });
    };
    // The seeded abnormal request has one payout row, none of them successful.
    EXPECT_EQ(payoutsOf(kAbnormal), std::make_pair(std::int64_t{1}, std::int64_t{0}));

    failNextPayouts(1, "微信支付退款失败：用户零钱账户异常");
    // The queued fault fails this retry, the request stays ABNORMAL with the new message, and no
    // second payout row appears: the retry reused the existing one.
    const nlohmann::json stillFailing = data(retryRequest(kAbnormal));
    EXPECT_EQ(stillFailing["status"], "ABNORMAL");
    EXPECT_EQ(stillFailing["approval_status"], "success");
    EXPECT_EQ(stillFailing["error_message"], "微信支付退款失败：用户零钱账户异常");
    EXPECT_EQ(payoutsOf(kAbnormal), std::make_pair(std::int64_t{1}, std::int64_t{0}));

    // With no fault queued, the same row is paid out. The count stays 1 and the successes become
    // 1, and any further retry is refused.
    const nlohmann::json paid = data(retryRequest(kAbnormal));
    EXPECT_EQ(paid["status"], "SUCCESS");
    EXPECT_EQ(paid["status_zh"], "已退款");
    EXPECT_TRUE(paid["error_message"].is_null());
    EXPECT_THAT(paid["success_at"].get<std::string>(), MatchesRegex(kDateTime));
    EXPECT_EQ(payoutsOf(kAbnormal), std::make_pair(std::int64_t{1}, std::int64_t{1}));
    expectRefused(retryRequest(kAbnormal), 200, kAbnormalOnly);
    EXPECT_EQ(payoutsOf(kAbnormal), std::make_pair(std::int64_t{1}, std::int64_t{1}));

    // An approval whose WeChat payout fails is approved all the same and waits for a retry.
    failNextPayouts(1, "微信支付退款失败：商户可用余额不足");
    // This fault hits the approval's own payout, so the request is approved but left ABNORMAL with
    // no success_at.
    const nlohmann::json approved = data(approve(kOnlinePending, "success"));
    EXPECT_EQ(approved["approval_status"], "success");
    EXPECT_EQ(approved["status"], "ABNORMAL");
    EXPECT_EQ(approved["error_message"], "微信支付退款失败：商户可用余额不足");
    EXPECT_TRUE(approved["success_at"].is_null());
    std::int64_t abnormal = -1;
    // kAbnormal is now paid, so kOnlinePending is the only ABNORMAL request, and its retry pays it
    // out.
    EXPECT_EQ(requests("?status=ABNORMAL", &abnormal).size(), 1U);
    EXPECT_EQ(data(retryRequest(kOnlinePending))["status"], "SUCCESS");

    // Balance and cash payouts need no channel, so a queued fault waits for one that does.
    // Cash goes back out of the approving owner's till.
    openOwnerShift(0);
    // The fault stays queued through both approvals; a balance or cash approval still succeeds at
    // once.
    failNextPayouts(1, "不会用到");
    EXPECT_EQ(data(approve(kBalancePending, "success"))["status"], "SUCCESS");
    EXPECT_EQ(data(approve(kCashPending, "success"))["status"], "SUCCESS");
}

// The owner's shift offers the payments the owner took in it, successful and with something
// left, to the fen; a partial refund leaves the rest, a full one takes the payment off.
TEST_F(SimRefundTest, RefundableListIsTheShiftsPaymentsWithSomethingLeft) {
    start();
    // Before any shift: today's counter payments of the shop, whoever took them.
    const std::int64_t cashiersSale = paymentOf(
        checkout({{"items", {line(kWater, 1)}}, {"pay_method", "cash"}})["id"].get<std::int64_t>());
    // With no owner shift yet, the scope is "today", the shift block carries only has_active_shift
    // false, and the one entry is the cashier's sale of the moment before.
    nlohmann::json page = data(ownerGet(kRefundable));
    EXPECT_EQ(page["scope_label"], "今天");
    EXPECT_EQ(page["shift"], (nlohmann::json{{"has_active_shift", false}}));
    ASSERT_EQ(page["list"].size(), 1U) << page.dump();
    EXPECT_EQ(page["list"][0]["id"], cashiersSale);
    EXPECT_EQ(page["list"][0]["admin_name"], "收银员小王");
    EXPECT_EQ(page["total_count"], 1);

    // Opening a shift switches the list's scope to this shift's payments, which is why the
    // cashier's sale drops out below.
    const nlohmann::json shift = openOwnerShift(50);
    const std::int64_t cash =
        ownerSale({{"items", {line(kWater, 3)}}, {"pay_method", "cash"}});  // 6.00
    const std::int64_t weChat =
        ownerSale({{"items", {line(kChoco, 1)}}, {"pay_method", "wepay"}}, kPaidCode);  // 8.90
    // The member price applies because a member is given: 3 colas at 3.00 make 900 fen, taken from
    // the member's balance.
    const std::int64_t balance = ownerSale({{"items", {line(kCola, 3)}},
                                            {"user_weixin_id", kGoldMember},
                                            {"pay_method", "moneybag"}});  // 9.00
    // The invalid code makes this payment fail, so it must not be listed.
    const std::int64_t failed =
        ownerSale({{"items", {line(kWater, 1)}}, {"pay_method", "wepay"}}, kInvalidCode);
    const nlohmann::json booked = data(ownerPost(
        kMall + "/pos/checkout", {{"items", {line(kChoco, 2)}}, {"pay_method", "alipay"}}));
    // manual_pay books the Alipay order by hand: 2 × 8.90 = 1780 fen, listed but not refundable.
    data(ownerPost(kMall + "/pos/manual_pay",
                   {{"order_id", booked["id"]}, {"payment_method", "alipay"}}));
    const std::int64_t handBooked = paymentOf(booked["id"].get<std::int64_t>());
    const nlohmann::json waiting = data(ownerPost(
        kMall + "/pos/checkout", {{"items", {line(kWater, 2)}}, {"pay_method", "wepay"}}));
    // wechat_pay is started but never collected, so this payment is still waiting; it is not among
    // the four listed entries.
    data(ownerPost(kMall + "/pos/wechat_pay", {{"order_id", waiting["id"]}}));

    page = data(ownerGet(kRefundable));
    EXPECT_THAT(page["scope_label"].get<std::string>(),
                MatchesRegex("本班次（店长 [0-9]{2}:[0-9]{2} 开班）"));
    // The operator by name, as the shift card and the slips name them, not by login.
    EXPECT_EQ(page["scope_label"],
              "本班次（店长 " + shift["start_time"].get<std::string>().substr(11, 5) + " 开班）");
    // The page names the open shift by the id that openOwnerShift returned.
    EXPECT_EQ(page["shift"]["has_active_shift"], true);
    EXPECT_EQ(page["shift"]["id"], shift["id"]);
    // Of the six payments made in the shift, only the cash, WeChat, balance and hand-booked ones
    // count; the failed and waiting ones do not.
    EXPECT_EQ(page["total_count"], 4);
    std::map<std::int64_t, nlohmann::json> byId = refundableById(page);
    ASSERT_EQ(byId.size(), 4U) << page.dump();
    EXPECT_EQ(byId.count(failed), 0U);
    EXPECT_EQ(byId.count(cashiersSale), 0U);  // the cashier's till, not this shift

    struct Row {
        std::int64_t id;
        std::int64_t amountFen;
        std::string method;
        std::string label;
        bool supported;
    };
    const Row rows[] = {
        {cash, 600, "cash", "现金", true},
        {weChat, 890, "wxpay", "微信", true},
        {balance, 900, "moneybag", "余额", true},
        {handBooked, 1780, "alipay", "支付宝", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        // Each listed payment starts fully refundable: amount and refundable_amount are equal, and
        // refunded_amount is 0.
        const nlohmann::json& record = byId[row.id];
        EXPECT_EQ(fenOf(record["amount"]), row.amountFen);
        EXPECT_EQ(fenOf(record["refundable_amount"]), row.amountFen);
        EXPECT_EQ(fenOf(record["refunded_amount"]), 0);
        EXPECT_EQ(record["payment_method"], row.method);
        EXPECT_EQ(record["payment_method_label"], row.label);
        EXPECT_EQ(record["refund_supported"], row.supported);
        // An unsupported payment must carry a reason, and a supported one must carry null.
        EXPECT_EQ(record["unsupported_reason"].is_null(), row.supported);
        EXPECT_EQ(record["admin_name"], "店长");
        EXPECT_TRUE(record["mall_order_id"].is_number_integer());
        EXPECT_THAT(record["trade_no"].get<std::string>(), MatchesRegex("PS[0-9]{14}"));
        EXPECT_THAT(record["paid_at"].get<std::string>(), MatchesRegex(kDateTime));
    }
    EXPECT_EQ(byId[handBooked]["unsupported_reason"],
              "手工记账的收款没有经过支付渠道，无法原路退款，请线下退还");
    // The hand-booked payment was the shift's last successful payment, so it heads the list.
    EXPECT_EQ(page["list"][0]["id"], handBooked);  // newest first

    // Part of the cash back: 2.35 of 6.00, then 0.01, leave 3.64; the rest takes it off.
    const nlohmann::json first = data(refund(cash, 2.35));
    // Each refund is cut from the same payment: 235 + 1 = 236 refunded leaves 600 − 236 = 364,
    // while amount still shows the original 600.
    EXPECT_EQ(first["status"], "success");
    EXPECT_EQ(fenOf(first["amount"]), 235);
    data(refund(cash, 0.01));
    byId = refundableById(data(ownerGet(kRefundable)));
    EXPECT_EQ(fenOf(byId[cash]["refunded_amount"]), 236);
    EXPECT_EQ(fenOf(byId[cash]["refundable_amount"]), 364);
    EXPECT_EQ(fenOf(byId[cash]["amount"]), 600);
    data(refund(cash, 3.64));
    byId = refundableById(data(ownerGet(kRefundable)));
    // Refunding the last 3.64 leaves nothing, so the cash payment leaves the list and three
    // remain.
    EXPECT_EQ(byId.count(cash), 0U);
    EXPECT_EQ(byId.size(), 3U);

    // The search word finds the order number, the merchant or the channel number.
    const std::string tradeNo = byId[weChat]["trade_no"];
    // out_trade_no and transaction_id are read from the list entry, so the search is checked
    // against the values the server itself reported.
    const std::string outTradeNo = byId[weChat]["out_trade_no"];
    const std::string transactionId = byId[weChat]["transaction_id"];
    for (const std::string& word : {tradeNo, outTradeNo, transactionId}) {
        SCOPED_TRACE(word);
        // Each of the three numbers must find exactly the WeChat payment, with a matching
        // total_count; an unknown word finds nothing.
        const nlohmann::json found = data(ownerGet(kRefundable + "&keyword=" + encoded(word)));
        ASSERT_EQ(found["list"].size(), 1U) << found.dump();
        EXPECT_EQ(found["list"][0]["id"], weChat);
        EXPECT_EQ(found["total_count"], 1);
    }
    EXPECT_TRUE(data(ownerGet(kRefundable + "&keyword=nothing"))["list"].empty());
}

// The shift's cash refunds come out of its till: cash_expected drops by them, the sales and
// payments stay as they were, and a balance refund credits the member exactly.
TEST_F(SimRefundTest, CounterCashRefundLowersTheTillsExpectedCash) {
    start();
    // The till opens at 10000 fen; one cash sale of 600 and a cash refund of 250 should make it
    // 10350 when counted.
    const nlohmann::json shift = openOwnerShift(100);
    const std::int64_t cash = ownerSale({{"items", {line(kWater, 3)}}, {"pay_method", "cash"}});
    const std::int64_t before = balanceOf(kGoldMember);
    const std::int64_t balance = ownerSale(
        {{"items", {line(kCola, 3)}}, {"user_weixin_id", kGoldMember}, {"pay_method", "moneybag"}});
    // The member sale takes 900 fen from the balance at once, so the full refund later restores it
    // exactly.
    EXPECT_EQ(balanceOf(kGoldMember), before - 900);

    const nlohmann::json inCash = data(ownerPost(
        kRefunds, {{"mall_pos_pay_record_id", cash}, {"amount", 2.5}, {"reason", "  少找零  "}}));
    EXPECT_EQ(inCash["status"], "success");
    EXPECT_EQ(inCash["status_zh"], "退款成功");
    EXPECT_EQ(inCash["payment_method"], "cash");
    EXPECT_EQ(inCash["payment_method_label"], "现金");
    EXPECT_EQ(inCash["user_received_account"], "现金");
    EXPECT_EQ(inCash["reason"], "少找零");
    EXPECT_TRUE(inCash["error_message"].is_null());
    EXPECT_THAT(inCash["out_refund_no"].get<std::string>(), MatchesRegex("RF[0-9]{14}"));
    EXPECT_THAT(inCash["refunded_at"].get<std::string>(), MatchesRegex(kDateTime));
    EXPECT_TRUE(inCash["id"].is_number_integer());

    // Refunding all 9.00 of the balance payment goes back to the member's balance, not to the
    // till.
    const nlohmann::json toBalance = data(refund(balance, 9));
    EXPECT_EQ(toBalance["user_received_account"], "会员余额");
    EXPECT_EQ(toBalance["payment_method_label"], "余额");
    EXPECT_TRUE(toBalance["reason"].is_null());
    EXPECT_EQ(balanceOf(kGoldMember), before);

    const nlohmann::json summary = ownerSummary();
    // Refunds leave received_amount and revenue at the 1500 fen taken. refunded_amount counts both
    // refunds (1150), but cash_expected loses only the 250 that left in cash.
    EXPECT_EQ(fenOf(summary["received_amount"]), 600 + 900);
    EXPECT_EQ(fenOf(summary["revenue"]), 600 + 900);
    EXPECT_EQ(fenOf(summary["refunded_amount"]), 250 + 900);
    EXPECT_EQ(fenOf(summary["cash_refunded"]), 250);
    EXPECT_EQ(fenOf(summary["cash_expected"]), 10000 + 600 - 250);
    // The daily report for today counts the same 1150 refunded.
    const nlohmann::json day = data(ownerGet(kMall + "/reports/daily?date=" + dayText(0)));
    EXPECT_EQ(fenOf(day["summary"]["refunded_amount"]), 250 + 900);

    const nlohmann::json closed =
        data(ownerPost(kShifts + "/" + shift["id"].dump() + "/close", {{"closing_cash", 103.5}}));
    EXPECT_EQ(fenOf(closed["summary"]["cash_expected"]), 10350);
    EXPECT_EQ(fenOf(closed["summary"]["cash_difference"]), 0);
}

TEST_F(SimRefundTest, RefusesWhatIsNotRefundable) {
    start();
    // An owner shift with 0 opening cash makes these sales and refunds count against the owner's
    // till.
    openOwnerShift(0);
    const std::int64_t tenYuan =
        ownerSale({{"items", {line(kWater, 5)}}, {"pay_method", "cash"}});  // 10.00
    const std::int64_t failed =
        ownerSale({{"items", {line(kWater, 1)}}, {"pay_method", "wepay"}}, kInvalidCode);
    // This order's WeChat payment is started and never collected, so its record is the pending
    // one.
    const nlohmann::json waitingOrder = data(ownerPost(
        kMall + "/pos/checkout", {{"items", {line(kWater, 2)}}, {"pay_method", "wepay"}}));
    data(ownerPost(kMall + "/pos/wechat_pay", {{"order_id", waitingOrder["id"]}}));
    const std::int64_t waiting = paymentOf(waitingOrder["id"].get<std::int64_t>());
    // The order is checked out as wepay but booked by hand as wxpay, so its payment is a
    // hand-booked one even though its method is a channel.
    const nlohmann::json bookedOrder = data(ownerPost(
        kMall + "/pos/checkout", {{"items", {line(kWater, 1)}}, {"pay_method", "wepay"}}));
    data(ownerPost(kMall + "/pos/manual_pay",
                   {{"order_id", bookedOrder["id"]}, {"payment_method", "wxpay"}}));
    const std::int64_t booked = paymentOf(bookedOrder["id"].get<std::int64_t>());
    // The cashier's payment today, at another till than the owner's shift.
    const std::int64_t cashiers = paymentOf(
        checkout({{"items", {line(kWater, 1)}}, {"pay_method", "cash"}})["id"].get<std::int64_t>());
    // A seeded payment of an earlier day and one of the online mall.
    const auto seeded = [&](const char* channel) {
        // The newest successful shop-1 payment of the given channel created before today began.
        // The "cash" one stands for an earlier day's payment, the "online" one for the online
        // mall.
        return readFile([&](sim::SimConnection& db) {
            auto row = db.prepare(
                "SELECT max(p.id) FROM pay_records p JOIN orders o ON o.id = p.order_id "
                "WHERE o.shop_id = 1 AND p.channel = ? AND p.status = 'success' "
                "AND p.created_at < ?",
                channel, startOf(dayText(0)));
            row.step();
            return row.integer(0);
        });
    };
    const std::int64_t yesterdays = seeded("cash");
    const std::int64_t online = seeded("online");
    // The fixture's account moves to shop 2, opens a till there and sells product 101, giving a
    // payment of another shop. It then returns to shop 1.
    switchShop(2);
    openTill(_token);
    const std::int64_t otherShops = paymentOf(
        checkout({{"items", {line(101, 1)}}, {"pay_method", "cash"}})["id"].get<std::int64_t>());
    switchShop(1);

    struct Case {
        const char* name;
        nlohmann::json body;
        int status;
        std::string message;
    };
    // Shape errors (decimals beyond the fen, zero, negative, text, missing or huge amounts, a
    // payment id given as text, a non-text reason) get 422. Payments that exist but cannot be
    // refunded get 200 refusals. 10.01 of 10.00 is refused naming the 10.00 still refundable.
    const Case cases[] = {
        {"more than paid",
         {{"mall_pos_pay_record_id", tenYuan}, {"amount", 10.01}},
         200,
         kTooMuch + "10.00"},
        {"a tenth of a fen",
         {{"mall_pos_pay_record_id", tenYuan}, {"amount", 10.001}},
         422,
         "退款金额最多精确到分"},
        {"third decimal",
         {{"mall_pos_pay_record_id", tenYuan}, {"amount", 0.005}},
         422,
         "退款金额最多精确到分"},
        {"zero", {{"mall_pos_pay_record_id", tenYuan}, {"amount", 0}}, 422, "退款金额应大于 0"},
        {"negative",
         {{"mall_pos_pay_record_id", tenYuan}, {"amount", -1}},
         422,
         "退款金额应大于 0"},
        {"text", {{"mall_pos_pay_record_id", tenYuan}, {"amount", "10"}}, 422, "退款金额应为数字"},
        {"no amount", {{"mall_pos_pay_record_id", tenYuan}}, 422, "请填写退款金额"},
        {"huge", {{"mall_pos_pay_record_id", tenYuan}, {"amount", 1e12}}, 422, "退款金额过大"},
        {"no payment", {{"amount", 1}}, 422, "请选择要退款的收款"},
        {"payment as text",
         {{"mall_pos_pay_record_id", "1"}, {"amount", 1}},
         422,
         "请选择要退款的收款"},
        {"reason not text",
         {{"mall_pos_pay_record_id", tenYuan}, {"amount", 1}, {"reason", 5}},
         422,
         "退款原因应为文本"},
        {"failed payment",
         {{"mall_pos_pay_record_id", failed}, {"amount", 1}},
         200,
         "这笔收款没有成功，无法退款"},
        {"waiting payment",
         {{"mall_pos_pay_record_id", waiting}, {"amount", 1}},
         200,
         "这笔收款没有成功，无法退款"},
        {"booked by hand",
         {{"mall_pos_pay_record_id", booked}, {"amount", 1}},
         200,
         "手工记账的收款没有经过支付渠道，无法原路退款，请线下退还"},
        {"another till",
         {{"mall_pos_pay_record_id", cashiers}, {"amount", 1}},
         200,
         "只能退本班次的收款，其他收款请在售后里处理"},
        {"yesterday",
         {{"mall_pos_pay_record_id", yesterdays}, {"amount", 1}},
         200,
         "只能退本班次的收款，其他收款请在售后里处理"},
        {"online mall",
         {{"mall_pos_pay_record_id", online}, {"amount", 1}},
         200,
         "线上商城的收款请在售后审批中退款"},
        {"another shop",
         {{"mall_pos_pay_record_id", otherShops}, {"amount", 1}},
         200,
         "收款记录不存在"},
        {"unknown", {{"mall_pos_pay_record_id", 999999}, {"amount", 1}}, 200, "收款记录不存在"},
    };
    // Every payment the cases touch is snapshotted, refund row count and claimed fen, so the loop
    // can prove that no refusal wrote anything.
    const std::int64_t payments[] = {tenYuan,  failed,     waiting, booked,
                                     cashiers, yesterdays, online,  otherShops};
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> before;
    for (const std::int64_t id : payments) {
        before[id] = {refundsOf(id), claimedOf(id)};
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(ownerPost(kRefunds, c.body), c.status, c.message);
    }
    for (const std::int64_t id : payments) {
        SCOPED_TRACE(id);
        EXPECT_EQ(std::make_pair(refundsOf(id), claimedOf(id)), before[id]);
    }
    // The 10-yuan payment started untouched, so the full refund below starts from zero.
    EXPECT_EQ(before[tenYuan], std::make_pair(std::int64_t{0}, std::int64_t{0}));

    // All of it, exactly, is refundable; then nothing more.
    EXPECT_EQ(data(refund(tenYuan, 10))["status"], "success");
    // After exactly 10.00 is refunded, even one fen more is refused naming 0.00 left. The payment
    // shows 1000 fen claimed and a single refund row.
    expectRefused(refund(tenYuan, 0.01), 200, kTooMuch + "0.00");
    EXPECT_EQ(claimedOf(tenYuan), 1000);
    EXPECT_EQ(refundsOf(tenYuan), 1);

    // Without a shift the scope is today's payments of the shop, the cashier's too; but cash
    // would leave no counted till, so only what goes back through its channel is refunded.
    const std::int64_t cashiersWeChat = paymentOf(cashierCodeSale(line(kWater, 1)));
    // The shift is found through the current-shift route and closed with 0 cash, so the owner has
    // no shift for the calls that follow.
    data(ownerPost(
        kShifts + "/" + data(ownerGet(kShifts + "/current"))["shift"]["id"].dump() + "/close",
        {{"closing_cash", 0}}));
    // Without a shift, the cashier's cash payment is in scope but refused, because cash needs an
    // open till, and no refund row is written. The cashier's WeChat payment is refunded.
    expectRefused(refund(cashiers, 1), 200, "请先开班再退现金");
    EXPECT_EQ(refundsOf(cashiers), 0);
    EXPECT_EQ(data(refund(cashiersWeChat, 1))["status"], "success");
    // An earlier day's payment is now refused with the message for today's scope rather than the
    // shift's.
    expectRefused(refund(yesterdays, 1), 200, "只能退今天的收款，其他收款请在售后里处理");
}

// Two refunds for the last yuan of a payment, sent at the same moment: one pays, the other
// is refused, and the payment never gives back more than it took.
TEST_F(SimRefundTest, TwoRefundsRacingForTheLastYuanPayOnlyOnce) {
    start();
    // An open shift is needed for these cash refunds; each round's 6.00 payment goes through this
    // till.
    openOwnerShift(0);
    const std::string token = ownerToken();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::int64_t payment =
            ownerSale({{"items", {line(kWater, 3)}}, {"pay_method", "cash"}});  // 6.00
        // Refunding 5 of the 6.00 leaves exactly 1.00, so only one of the two racing 1-yuan
        // refunds can fit.
        data(refund(payment, 5));
        std::latch ready(2);
        Answer answers[2];
        std::vector<std::thread> racers;
        for (int i = 0; i < 2; ++i) {
            // payment is captured by value and i selects each thread's own slot. Each thread
            // builds its own client before the latch, so only the two POSTs race.
            racers.emplace_back([&, i, payment] {
                simtest::SimTestClient client(_server->baseUrl());
                const std::string body =
                    nlohmann::json{{"mall_pos_pay_record_id", payment}, {"amount", 1}}.dump();
                ready.arrive_and_wait();
                answers[i] = client.post(kRefunds, body, token);
            });
        }
        for (std::thread& racer : racers) {
            racer.join();
        }
        int paid = 0;
        for (const Answer& answer : answers) {
            if (answer.body.value("code", -1) == 0) {
                ++paid;
                EXPECT_EQ(answer.body["data"]["status"], "success");
            } else {
                // The loser must be refused naming 0.00 left, which shows it saw the winner's
                // claim.
                expectRefused(answer, 200, kTooMuch + "0.00");
            }
        }
        EXPECT_EQ(paid, 1);
        // After each round, 600 fen is claimed and there are two refund rows (5.00 and 1.00); the
        // refused request wrote none.
        EXPECT_EQ(claimedOf(payment), 600);
        EXPECT_EQ(refundsOf(payment), 2);
    }
    // Four rounds of 600 fen each, all in cash from the same shift, make 2400 fen.
    EXPECT_EQ(fenOf(ownerSummary()["cash_refunded"]), 4 * 600);
}

// A WeChat refund whose payout failed keeps its amount claimed and is paid out again by its
// retry, once; the counter's retry is for counter refunds only.
TEST_F(SimRefundTest, FailedCounterRefundIsRetriedUntilPaidAndNeverPaidTwice) {
    start();
    openOwnerShift(0);
    const std::int64_t weChat =
        ownerSale({{"items", {line(kChoco, 1)}}, {"pay_method", "wepay"}}, kPaidCode);  // 8.90
    // Two faults are queued: the refund itself fails on the first, and its first retry fails on
    // the second.
    failNextPayouts(2, "微信支付退款失败：用户零钱账户异常");
    const nlohmann::json failed = data(refund(weChat, 5));
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["status_zh"], "退款失败");
    EXPECT_EQ(failed["error_message"], "微信支付退款失败：用户零钱账户异常");
    EXPECT_EQ(failed["user_received_account"], "微信零钱");
    EXPECT_TRUE(failed["refunded_at"].is_null());
    // What waits for a retry is not refunded yet, nor refundable again.
    std::map<std::int64_t, nlohmann::json> byId = refundableById(data(ownerGet(kRefundable)));
    // The failed 5.00 is claimed but not refunded, so refunded_amount is 0 while refundable_amount
    // is 890 − 500 = 390; a 4.00 refund is refused naming 3.90.
    EXPECT_EQ(fenOf(byId[weChat]["refunded_amount"]), 0);
    EXPECT_EQ(fenOf(byId[weChat]["refundable_amount"]), 390);
    expectRefused(refund(weChat, 4), 200, kTooMuch + "3.90");

    // This retry uses up the second fault and fails again; the next one pays.
    EXPECT_EQ(data(retryRefund(failed["id"]))["status"], "failed");
    const nlohmann::json paid = data(retryRefund(failed["id"]));
    // The retry pays the same refund, with the same id and out_refund_no, instead of creating
    // another one; a further retry is refused as already paid.
    EXPECT_EQ(paid["id"], failed["id"]);
    EXPECT_EQ(paid["status"], "success");
    EXPECT_TRUE(paid["error_message"].is_null());
    EXPECT_THAT(paid["refunded_at"].get<std::string>(), MatchesRegex(kDateTime));
    EXPECT_EQ(paid["out_refund_no"], failed["out_refund_no"]);
    expectRefused(retryRefund(failed["id"]), 200, "这笔退款已成功，不会重复打款");
    EXPECT_EQ(refundsOf(weChat), 1);
    // Still one refund row and 500 fen claimed, now shown as refunded in the list.
    EXPECT_EQ(claimedOf(weChat), 500);
    byId = refundableById(data(ownerGet(kRefundable)));
    EXPECT_EQ(fenOf(byId[weChat]["refunded_amount"]), 500);

    expectRefused(retryRefund(999999), 200, "退款记录不存在");
    const std::int64_t afterSalePayout = readFile([](sim::SimConnection& db) {
        // The lowest-id payout tied to an after-sale request; the counter retry route must turn it
        // away towards the after-sale retry.
        auto row = db.prepare("SELECT min(id) FROM refunds WHERE mall_refund_id IS NOT NULL");
        row.step();
        return row.integer(0);
    });
    expectRefused(retryRefund(afterSalePayout), 200, "这笔退款来自售后申请，请在售后审批中重试");
}

// Money paid back joins the payment records beside its payment, under its method and found by
// its payment's provider number, with a minus amount that the totals take off; a payout that
// failed is listed as owed and taken off only once paid.
TEST_F(SimRefundTest, PaymentRecordsListRefundsAndTheirTotalsKeepWhatTheShopKeeps) {
    start();
    openOwnerShift(0);
    const std::int64_t cash = ownerSale({{"items", {line(kChoco, 1)}}, {"pay_method", "cash"}});
    const std::int64_t weChat =
        ownerSale({{"items", {line(kChoco, 1)}}, {"pay_method", "wepay"}}, kPaidCode);
    const nlohmann::json cashBack = data(refund(cash, 2));
    failNextPayouts(1, "微信支付退款失败：用户零钱账户异常");
    // The only queued fault makes this 5.00 WeChat refund fail, and its failed state is asserted
    // before the records are read.
    const nlohmann::json owed = data(refund(weChat, 5));
    ASSERT_EQ(owed["status"], "failed");

    // Today's records, with an empty keyword so that callers can append one; filter queries add
    // another "&" parameter after it.
    const std::string today = "?start_date=" + dayText(0) + "&end_date=" + dayText(0) +
                              "&page=1&per=20&keyword=";
    const auto records = [&](const std::string& query) { return data(get(kMall + "/pos_pay_records" + today + query)); };
    // Records keyed by status; the two successful payments share the "success" key, so the last
    // one wins and the map has three keys.
    const auto byStatus = [](const nlohmann::json& page) {
        std::map<std::string, nlohmann::json> found;
        for (const nlohmann::json& record : page["records"]) {
            found[record["status"].get<std::string>()] = record;
        }
        return found;
    };
    nlohmann::json all = records("");
    EXPECT_EQ(all["total_count"], 4);
    // Two payments and two refunds make four records. The total takes off only the 200 actually
    // paid back: 890 + 890 − 200 = 1580, because the failed 500 is owed, not paid.
    EXPECT_EQ(fenOf(all["total_amount"]), 890 + 890 - 200);
    std::map<std::string, nlohmann::json> found = byStatus(all);
    ASSERT_EQ(found.size(), 3U) << all.dump();  // success twice, refunded, refund_failed
    EXPECT_EQ(fenOf(found["refunded"]["amount"]), -200);
    EXPECT_EQ(found["refunded"]["payment_method"], "cash");
    EXPECT_EQ(found["refunded"]["payment_method_label"], "现金");
    // A refund record carries its own out_refund_no in the out_trade_no field and a negative
    // amount.
    EXPECT_EQ(found["refunded"]["out_trade_no"], cashBack["out_refund_no"]);
    EXPECT_EQ(fenOf(found["refund_failed"]["amount"]), -500);
    EXPECT_EQ(found["refund_failed"]["payment_method"], "wxpay");
    EXPECT_EQ(found["refund_failed"]["remark"], "微信支付退款失败：用户零钱账户异常");
    EXPECT_TRUE(found["refund_failed"]["paid_at"].is_null());
    // Per-method totals follow the same rule: cash is 890 − 200 = 690, and wxpay stays 890 while
    // its refund is unpaid.
    const std::map<std::string, std::int64_t> expectedTotals = {{"cash", 690}, {"wxpay", 890}};
    std::map<std::string, std::int64_t> totals;
    for (const nlohmann::json& total : all["totals"]) {
        totals[total["payment_method"].get<std::string>()] = fenOf(total["amount"]);
    }
    EXPECT_EQ(totals, expectedTotals);

    const nlohmann::json cashOnly = records("&payment_method=cash");
    EXPECT_EQ(cashOnly["total_count"], 2);
    EXPECT_EQ(fenOf(cashOnly["total_amount"]), 690);
    const std::string provider = byStatus(records("&payment_method=wxpay"))["success"]["transaction_id"];
    // The WeChat payment's transaction_id finds both the payment and its refund, so a refund is
    // searchable by its payment's provider number.
    const nlohmann::json searched = records(encoded(provider));
    EXPECT_EQ(searched["total_count"], 2) << searched.dump();

    // Once the retry pays, the total drops by the 500, to 1080, no refund_failed record remains,
    // and a refunded record has its paid_at.
    data(retryRefund(owed["id"]));
    all = records("");
    found = byStatus(all);
    EXPECT_EQ(all["total_count"], 4);
    EXPECT_EQ(fenOf(all["total_amount"]), 890 + 890 - 200 - 500);
    EXPECT_EQ(found.count("refund_failed"), 0U);
    EXPECT_THAT(found["refunded"]["paid_at"].get<std::string>(), MatchesRegex(kDateTime));
}

// A POST sent again with its Idempotency-Key is answered as the first time and does nothing
// more; without a key every call acts.
TEST_F(SimRefundTest, RepeatedIdempotencyKeyAnswersAgainAndMovesMoneyOnce) {
    start();
    openOwnerShift(0);
    const std::int64_t before = balanceOf(kGoldMember);
    // 4 colas at the member price of 3.00 make 1200 fen, taken from the gold member's balance.
    const std::int64_t balance = ownerSale({{"items", {line(kCola, 4)}},
                                            {"user_weixin_id", kGoldMember},
                                            {"pay_method", "moneybag"}});  // 12.00
    EXPECT_EQ(balanceOf(kGoldMember), before - 1200);

    const Answer first = refund(balance, 5, "refund-1");
    const Answer again = refund(balance, 5, "refund-1");
    // The replay under "refund-1" answers the same data and credits the balance once, +500, with
    // one refund row. Reusing the key with a different amount is rejected with 422.
    EXPECT_EQ(data(again), data(first));
    EXPECT_EQ(balanceOf(kGoldMember), before - 1200 + 500);
    EXPECT_EQ(refundsOf(balance), 1);
    expectRefused(refund(balance, 4, "refund-1"), 422,
                  "Idempotency-Key 已用于另一个请求，请换一个新的");

    // Without a key, or with an empty one, two calls are two refunds.
    data(refund(balance, 1));
    // An empty key acts like no key: both calls refund, making three rows and 500 + 100 + 100 =
    // 700 credited.
    data(refund(balance, 1, ""));
    EXPECT_EQ(refundsOf(balance), 3);
    EXPECT_EQ(balanceOf(kGoldMember), before - 1200 + 700);

    // The key is the caller's and the route's: the same key elsewhere is a call of its own.
    const std::int64_t memberBalance = balanceOf(kBalanceMember);
    // "refund-1" on the approve route is a separate key from the one used on the refund route, so
    // this approval acts and pays 3290; replaying it answers the stored approval, and a new key is
    // refused as already decided.
    const Answer approved = approve(kBalancePending, "success", "refund-1");
    EXPECT_EQ(data(approved)["status"], "SUCCESS");
    EXPECT_EQ(data(approve(kBalancePending, "success", "refund-1")), data(approved));
    EXPECT_EQ(balanceOf(kBalanceMember), memberBalance + 3290);
    expectRefused(approve(kBalancePending, "success", "approve-2"), 200, kDecided);

    // A stored answer is given again as it was, even where the work would now go otherwise.
    const std::int64_t weChat =
        ownerSale({{"items", {line(kChoco, 1)}}, {"pay_method", "wepay"}}, kPaidCode);
    // Two faults: the refund under "wx-1" fails on the first, and the first "retry-1" call fails
    // on the second.
    failNextPayouts(2, "微信支付退款失败：用户零钱账户异常");
    const nlohmann::json failed = data(refund(weChat, 8.9, "wx-1"));
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(data(retryRefund(failed["id"], "retry-1"))["status"], "failed");
    EXPECT_EQ(data(retryRefund(failed["id"], "retry-1"))["status"], "failed");
    // Both faults are used up, so had the second "retry-1" acted it would have paid; its "failed"
    // answer was the stored one.
    EXPECT_EQ(readFile([](sim::SimConnection& db) {
                  auto row = db.prepare("SELECT count(*) FROM sim_payout_faults");
                  row.step();
                  return row.integer(0);
              }),
              0);
    // A new key pays. Replays of "retry-2" return that success, while "retry-1" and "wx-1" still
    // return their stored failures, and only one refund row exists.
    const nlohmann::json paid = data(retryRefund(failed["id"], "retry-2"));
    EXPECT_EQ(paid["status"], "success");
    EXPECT_EQ(data(retryRefund(failed["id"], "retry-2")), paid);
    EXPECT_EQ(data(retryRefund(failed["id"], "retry-1"))["status"], "failed");
    EXPECT_EQ(refundsOf(weChat), 1);
    EXPECT_EQ(data(refund(weChat, 8.9, "wx-1")), failed);
    EXPECT_EQ(refundsOf(weChat), 1);

    // A refusal is kept too: the payment of another till is refused in the shift, and stays
    // refused under that key once the shift has closed and the scope would take it.
    const std::int64_t cashiers = paymentOf(cashierCodeSale(line(kWater, 1)));
    const std::string elsewhere = "只能退本班次的收款，其他收款请在售后里处理";
    // Inside the shift, the cashier's payment is refused as belonging to another till.
    expectRefused(refund(cashiers, 1, "till"), 200, elsewhere);
    // Closing the shift puts the cashier's WeChat payment in scope, yet "till" still replays the
    // stored refusal, and only a new key refunds it.
    data(ownerPost(
        kShifts + "/" + data(ownerGet(kShifts + "/current"))["shift"]["id"].dump() + "/close",
        {{"closing_cash", 0}}));
    expectRefused(refund(cashiers, 1, "till"), 200, elsewhere);
    EXPECT_EQ(refundsOf(cashiers), 0);
    EXPECT_EQ(data(refund(cashiers, 1, "till-2"))["status"], "success");
    EXPECT_EQ(refundsOf(cashiers), 1);

    // The key is at most 100 characters.
    expectRefused(refund(cashiers, 0.5, keyOf(101)), 400, "Idempotency-Key 不能超过 100 个字符");
    // The 101-character key is rejected with 400 before anything is refunded, so the count stays
    // 1.
    EXPECT_EQ(refundsOf(cashiers), 1);
    const Answer longest = refund(cashiers, 0.5, keyOf(100));
    EXPECT_EQ(data(longest)["status"], "success");
    // A 100-character key is accepted and replayed, so two 0.50 calls make one refund and two rows
    // in all.
    EXPECT_EQ(data(refund(cashiers, 0.5, keyOf(100))), data(longest));
    EXPECT_EQ(refundsOf(cashiers), 2);
}

// A file of the version before refunds gains their tables, keeps its orders and payments,
// gets no seeded requests, and refunds its own payments.
TEST_F(SimRefundTest, FileOfThePreviousVersionKeepsItsDataAndRefunds) {
    // The refund tables came with the sixth step; later steps come after it.
    const int beforeRefunds = 5;
    // The test needs a schema step without the refund tables; it assumes the latest step is beyond
    // 5.
    ASSERT_GT(sim::SimSchema::latestVersion(), beforeRefunds);
    // The file is built at the path that start() then opens, so any file already there is removed
    // first.
    const std::filesystem::path path = std::filesystem::path(dataDir()) / "merchant-sim.db";
    sim::SimDatabase::remove(path);
    const std::int64_t now = sim::SimClock::nowMs();
    std::int64_t orders = 0;
    {
        sim::SimDatabase file(path);
        // Upgrading only to step 5 gives a file with orders and payments but no refunds table,
        // which the sqlite_schema lookup confirms.
        sim::SimSchema::upgrade(file, options(), beforeRefunds);
        ASSERT_EQ(sim::SimSchema::version(file), beforeRefunds);
        file.read([](sim::SimConnection& db) {
            auto table = db.prepare("SELECT 1 FROM sqlite_schema WHERE name = 'refunds'");
            ASSERT_FALSE(table.step());
        });
        orders = file.write([&](sim::SimConnection& db) {
            // A 7.00 paid order and its successful wepay payment are stamped with the current
            // time, so they fall within today's refundable scope after the upgrade.
            db.run(
                "INSERT INTO orders (id, shop_id, sub_shop_id, admin_id, trade_no, pay_method, "
                "status, origin_fen, item_discount_fen, order_discount_fen, round_off_fen, "
                "points_used, points_fen, total_fen, paid_fen, created_at, paid_at) "
                "VALUES (900, 1, 1, 2, 'PS-OLD-900', 'wepay', 'paid', 700, 0, 0, 0, 0, 0, 700, "
                "700, ?, ?)",
                now, now);
            db.run(
                "INSERT INTO pay_records (id, order_id, channel, pay_method, status, amount_fen, "
                "out_trade_no, created_at, admin_id) VALUES (900, 900, 'scan', 'wepay', "
                "'success', 700, 'PR-OLD-900', ?, 2)",
                now);
            auto count = db.prepare("SELECT count(*) FROM orders");
            count.step();
            // The order count is taken inside the same write and returned, so the check after the
            // upgrade compares like with like.
            return count.integer(0);
        });
    }

    // The inner scope closed the file above before start(), which then upgrades the same file to
    // the latest step.
    start();
    {
        sim::SimDatabase file(path);
        EXPECT_EQ(sim::SimSchema::version(file), sim::SimSchema::latestVersion());
        file.read([&](sim::SimConnection& db) {
            // After the upgrade, payments joined to their orders exist, every refunded_fen reads
            // 0, and the order count is unchanged.
            auto count = db.prepare(
                "SELECT count(*), coalesce(sum(refunded_fen), 0) FROM orders "
                "JOIN pay_records p ON p.order_id = orders.id");
            count.step();
            EXPECT_GT(count.integer(0), 0);
            EXPECT_EQ(count.integer(1), 0);
            auto all = db.prepare("SELECT count(*) FROM orders");
            all.step();
            EXPECT_EQ(all.integer(0), orders);
        });
    }
    std::int64_t total = -1;
    // The upgraded file gets no seeded after-sale requests, so the list is empty with a total of
    // 0.
    EXPECT_TRUE(requests("", &total).empty());
    EXPECT_EQ(total, 0);

    const nlohmann::json page = data(ownerGet(kRefundable));
    // The only refundable payment is the inserted one, with all 700 fen refundable.
    ASSERT_EQ(page["list"].size(), 1U) << page.dump();
    EXPECT_EQ(page["list"][0]["id"], 900);
    EXPECT_EQ(page["list"][0]["trade_no"], "PS-OLD-900");
    EXPECT_EQ(fenOf(page["list"][0]["refundable_amount"]), 700);
    EXPECT_EQ(data(refund(900, 7, "old-1"))["status"], "success");
    // The keyed repeat replays the success, so 700 fen is claimed once, and the fully refunded
    // payment leaves the list.
    EXPECT_EQ(data(refund(900, 7, "old-1"))["status"], "success");
    EXPECT_EQ(claimedOf(900), 700);
    EXPECT_TRUE(data(ownerGet(kRefundable))["list"].empty());
}

}  // namespace
