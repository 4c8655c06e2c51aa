/*
 * Plays a seeded random day of counter work through three sessions, and keeps its own tally of the
 * money in fen as it goes. Each operation helper calls the server and then books what it did in
 * the shared Tally and in per-shift Till entries, but only once the call has succeeded.
 * checkTheDay compares several things: the day report against that tally, the sum of all shift
 * summaries against the day, the paged payment records against received minus refunded, the order
 * history against sales plus unpaid orders, and each refundable record's parts against its amount.
 * The test runs that check every hundred operations, and again at the end after every failed
 * refund has been retried.
 */
#include "sim_books_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

// A seeded day at the counter played through the simulator's own calls, then every identity
// of docs/books.md checked to the fen between the shift, day, payment-record, history and
// refund answers, and against the test's own tally of what it did. MALLPOS_BOOKS_SEED replays
// a day; MALLPOS_BOOKS_OPERATIONS makes it longer.

namespace {

using simtest::Answer;
using simtest::kMall;

// Endpoint paths shared by the operation helpers, all under the mall prefix.
const std::string kShifts = kMall + "/shift_records";
const std::string kCheckout = kMall + "/pos/checkout";
const std::string kRefunds = kMall + "/pos/refunds";
const std::string kHolds = kMall + "/pos/holds";
constexpr const char* kPaidCode = "101234567890123456";
constexpr std::int64_t kBalanceMember = 6;  // ¥1000.00
constexpr std::int64_t kRechargeMember = 2;

// Each pair is a source and a code. writeOff uses them in this order, each at most once, and the
// index only grows.
const char* const kVouchers[][2] = {
    {"internal", "NB88010001"}, {"internal", "66668888"},  {"meituan", "66668888"},
    {"meituan", "MT20250001"},  {"meituan", "MT20250002"}, {"meituan", "MT20250003"},
    {"douyin", "DY30000001"},   {"douyin", "DY30000002"},
};
// Written off one by one in order through _cardsUsed, so no card is used twice.
const char* const kGiftCards[] = {"GC80000001", "GC80000002", "GC80000006", "GC80000007"};

// An unset or empty variable gives the fallback. Otherwise the text goes through std::stoul, which
// throws on non-numeric text, and the result is narrowed to 32 bits.
std::uint32_t envNumber(const char* name, std::uint32_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<std::uint32_t>(std::stoul(text))
                                            : fallback;
}

// What the test itself did, in fen, by the codes of the day's breakdown.
struct Tally {
    std::map<std::string, std::int64_t> received;  // "cash", "wepay", "alipay", ...
    std::map<std::string, std::int64_t> refunded;  // by the records' codes: "wxpay", ...
    // Sum of paid order totals, gift-card and zero-total sales included at their own value.
    std::int64_t revenue = 0;
    std::int64_t saleCount = 0;
    std::int64_t storedValue = 0;
    std::int64_t storedValueCount = 0;
    // Orders left owed after a payment was started; expected in the history and in the day's
    // pending_count.
    std::int64_t unpaidSales = 0;
    std::int64_t refundCount = 0;
};

// One till's cash, as the test handed it in and out.
struct Till {
    // Whole yuan picked in ensureShift, kept in fen so checkShift can recompute the expected cash.
    std::int64_t openingFen = 0;
    std::int64_t cashInFen = 0;
    std::int64_t cashOutFen = 0;
};

// The helpers below share _random, so replaying a seed gives the same sequence of choices,
// provided the server answers the same way.
class SimBooksReconciliationTest : public simtest::SimBooksTest {
protected:
    // Index 0 is the fixture's own session, 1 a fresh cashier login, and 2 the owner. The till
    // arguments below index into this vector.
    void SetUp() override {
        SimBooksTest::SetUp();
        start();
        _tokens = {_token, _client->token("cashier", kCashierPassword), ownerToken()};
        ASSERT_FALSE(_tokens[1].empty());
        // Keeps products that either manage no stock or have at least 500 available, so hundreds
        // of sales rarely fail for stock.
        for (const nlohmann::json& product : data(get(kMall + "/mall_products?page=1&per=200"))) {
            const auto stock = product.find("available_stock");
            if (!product.value("stock_managed", true) ||
                (stock != product.end() && stock->is_number_integer() &&
                 stock->get<std::int64_t>() >= 500)) {
                _products.push_back(product["id"].get<std::int64_t>());
            }
        }
        // If the listing yields nothing usable, falls back to ids 1 to 20; a checkout that then
        // fails is skipped by sell.
        if (_products.empty()) {
            for (std::int64_t id = 1; id <= 20; ++id) {
                _products.push_back(id);
            }
        }
    }

    // The till number selects which session token the request carries.
    Answer as(std::size_t till, const std::string& path) {
        return _client->get(path, _tokens.at(till));
    }
    Answer as(std::size_t till, const std::string& path, const nlohmann::json& body) {
        return _client->post(path, body.dump(), _tokens.at(till));
    }
    // Success needs both HTTP 200 and a body code of 0; a missing code counts as failure.
    static bool ok(const Answer& answer) {
        return answer.status == 200 && answer.body.value("code", -1) == 0;
    }

    // Returns the id of the till's running shift, or nothing when the server reports none active.
    std::optional<std::int64_t> shiftOf(std::size_t till) {
        const nlohmann::json state = data(as(till, kShifts + "/current"));
        if (state["has_active_shift"] != true) {
            return std::nullopt;
        }
        return state["shift"]["id"].get<std::int64_t>();
    }
    // Opens a shift only when none is running and records its opening cash under the new shift id.
    // Every money-moving helper calls this first, so cash is always booked to a known shift.
    std::int64_t ensureShift(std::size_t till) {
        if (const std::optional<std::int64_t> running = shiftOf(till)) {
            return *running;
        }
        // Whole yuan only: pick 37 gives 3700 fen, sent as 37.0.
        const std::int64_t openingFen = pick(0, 500) * 100;
        const nlohmann::json shift = data(
            as(till, kShifts, {{"opening_cash", static_cast<double>(openingFen) / 100}}))["shift"];
        const std::int64_t id = shift["id"].get<std::int64_t>();
        _tills[id].openingFen = openingFen;
        return id;
    }

    // Both bounds are inclusive, so pick(0, 9) == 0 happens one time in ten.
    std::int64_t pick(std::int64_t low, std::int64_t high) {
        return std::uniform_int_distribution<std::int64_t>(low, high)(_random);
    }

    // One to three lines are drawn. A product drawn twice is dropped rather than merged, so the
    // result can have fewer lines, but never zero, since the first draw always inserts.
    nlohmann::json someItems() {
        nlohmann::json items = nlohmann::json::array();
        std::set<std::int64_t> taken;
        const std::int64_t lines = pick(1, 3);
        for (std::int64_t i = 0; i < lines; ++i) {
            const std::int64_t product = _products[static_cast<std::size_t>(
                pick(0, static_cast<std::int64_t>(_products.size()) - 1))];
            if (taken.insert(product).second) {
                items.push_back(line(product, pick(1, 3)));
            }
        }
        return items;
    }

    // Checks out a random basket and tallies it under the method that actually took the money. A
    // failed checkout tallies nothing.
    void sell(std::size_t till) {
        const std::int64_t shift = ensureShift(till);
        nlohmann::json body = {{"items", someItems()}};
        // One sale in ten is parked as a hold first and checked out through hold_id; if parking
        // fails, the whole sale is skipped.
        if (pick(0, 9) == 0) {  // parked first, then resumed
            const Answer held = as(till, kHolds, {{"items", body["items"]}});
            if (!ok(held)) {
                return;
            }
            body["hold_id"] = held.body["data"]["id"];
        }
        // kind 0 to 3 is cash (40%), 4 to 5 wepay, 6 to 7 alipay, and 8 to 9 moneybag, charged to
        // the balance member.
        const std::int64_t kind = pick(0, 9);
        const char* method = kind < 4   ? "cash"
                             : kind < 6 ? "wepay"
                             : kind < 8 ? "alipay"
                                        : "moneybag";
        body["pay_method"] = method;
        if (kind >= 8) {
            body["user_weixin_id"] = kBalanceMember;
        }
        const Answer placed = as(till, kCheckout, body);
        if (!ok(placed)) {
            return;  // out of stock or out of balance: nothing happened
        }
        const nlohmann::json order = placed.body["data"];
        const std::int64_t totalFen = fenOf(order["total_fee"]);
        // A zero total counts as paid at checkout and is tallied as cash. Cash and moneybag sales
        // are complete here. Only cash adds to the till, and adding a zero total changes nothing.
        if (totalFen == 0 || std::string(method) == "cash" || std::string(method) == "moneybag") {
            paid(totalFen, totalFen == 0 ? "cash" : method);
            if (std::string(method) == "cash") {
                _tills[shift].cashInFen += totalFen;
            }
            return;
        }
        // Scanning kPaidCode completes the wepay sale at once.
        if (kind == 4 || kind == 5) {
            data(as(till, kMall + "/pos/scan_pay",
                    {{"order_id", order["id"]}, {"auth_code", kPaidCode}}));
            paid(totalFen, "wepay");
            return;
        }
        // kinds 6 and 7 start a pending payment, which the simulator's settle call completes below
        // before the sale is tallied as alipay.
        data(as(till, kMall + "/pos/wechat_pay", {{"order_id", order["id"]}}));
        // One in ten pending payments is never settled. Such an order is neither revenue nor
        // received, only counted as owed.
        if (pick(0, 9) == 0) {  // the customer walks away: still owed
            ++_tally.unpaidSales;
            return;
        }
        data(as(till, "/api/sim/v1/wechat_pay/settle", {{"order_id", order["id"]}}));
        paid(totalFen, "alipay");
    }

    // Every call counts a sale. A zero amount adds no entry to received, so the tally's breakdown
    // matches a day report that omits empty methods.
    void paid(std::int64_t fen, const std::string& method) {
        _tally.revenue += fen;
        ++_tally.saleCount;
        if (fen > 0) {
            _tally.received[method] += fen;
        }
    }

    // Parks a basket and deletes it again; a hold that fails to park is ignored, but a failed
    // delete fails the test. Neither step touches the tally.
    void voidHold(std::size_t till) {
        const Answer held = as(till, kHolds, {{"items", someItems()}});
        if (ok(held)) {
            const Answer gone = _client->send(
                "DELETE", kHolds + "/" + held.body["data"]["id"].dump(), _tokens.at(till));
            EXPECT_TRUE(ok(gone)) << gone.raw;
        }
    }

    // A random amount from 1.00 to 300.99 yuan: picks 12 and 34 give 1234 fen, sent as 12.34.
    void recharge(std::size_t till) {
        const std::int64_t shift = ensureShift(till);
        const std::int64_t fen = pick(1, 300) * 100 + pick(0, 99);
        const bool cash = pick(0, 1) == 0;
        // The non-cash method uses the wxpay_codepay code with kPaidCode, but is tallied under the
        // day breakdown's "wepay".
        nlohmann::json body = {{"pay_method", cash ? "cash" : "wxpay_codepay"},
                               {"amount", static_cast<double>(fen) / 100},
                               {"user_weixin_id", kRechargeMember}};
        if (!cash) {
            body["auth_code"] = kPaidCode;
        }
        data(as(till, kMall + "/pos/recharges", body));
        storedValue(fen, cash ? "cash" : "wepay");
        if (cash) {
            _tills[shift].cashInFen += fen;
        }
    }

    // Sells a membership for cash; each call uses the next phone number, so the first is
    // 13910000000.
    void sellCard(std::size_t till) {
        const std::int64_t shift = ensureShift(till);
        const nlohmann::json sale =
            data(as(till, kMall + "/pos/member_cards",
                    {{"mall_member_level_id", 1},
                     {"pay_method", "cash"},
                     {"phone", "139" + std::to_string(10000000 + _cardsSold++)},
                     {"name", "顾客"}}));
        const std::int64_t fen = 9900;  // 银卡会员
        storedValue(fen, "cash");
        _tills[shift].cashInFen += fen;
    }

    // Stored value counts as money received but not as revenue, which is why the unsettled
    // identities add it to revenue.
    void storedValue(std::int64_t fen, const std::string& method) {
        _tally.storedValue += fen;
        ++_tally.storedValueCount;
        _tally.received[method] += fen;
    }

    // Half the time, while vouchers remain, verifies the next one and books its returned total as
    // a sale. Otherwise it writes off the next gift card as a zero sale. With both lists used up
    // it only ensures a shift.
    void writeOff(std::size_t till) {
        ensureShift(till);
        if (_vouchersUsed < std::size(kVouchers) && pick(0, 1) == 0) {
            const auto& voucher = kVouchers[_vouchersUsed++];
            const Answer done = as(till, kMall + "/pos/vouchers/verify",
                                   {{"voucher_code", voucher[1]}, {"source", voucher[0]}});
            if (ok(done)) {
                const std::int64_t fen = fenOf(done.body["data"]["total"]);
                paid(fen, "voucher");
            }
        } else if (_cardsUsed < std::size(kGiftCards)) {
            const Answer done = as(till, kMall + "/pos/gift_cards/write_off",
                                   {{"card_no", kGiftCards[_cardsUsed++]}});
            if (ok(done)) {
                paid(0, "gift_card");
            }
        }
    }

    // The owner refunds a payment of his own till, in part or in full; some payouts fail first.
    void refund() {
        // Refunds run only from the owner's session, and the refunds that follow are booked to the
        // owner's current shift.
        constexpr std::size_t owner = 2;
        const std::int64_t shift = ensureShift(owner);
        const nlohmann::json list =
            data(as(owner, kMall + "/pos/refundable_pay_records?page=1&per=50"))["list"];
        std::vector<nlohmann::json> open;
        for (const nlohmann::json& card : list) {
            // Only records the server marks refundable with money still left are candidates; the
            // first 50 listed are considered.
            if (card["refund_supported"] == true && fenOf(card["refundable_amount"]) > 0) {
                open.push_back(card);
            }
        }
        // With nothing to refund, the operation becomes a sale by the owner instead.
        if (open.empty()) {
            sell(owner);
            return;
        }
        const nlohmann::json& card =
            open[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(open.size()) - 1))];
        const std::int64_t left = fenOf(card["refundable_amount"]);
        // Half the time refunds all that is left, otherwise a random 1 to left fen; left 250 could
        // give 137.
        const std::int64_t fen = pick(0, 1) == 0 ? left : pick(1, left);
        const std::string method = card["payment_method"].get<std::string>();
        const bool channel = method == "wxpay" || method == "alipay";
        // For channel records, one time in three the simulator is told to fail the next payout, so
        // failed refunds and their retries get exercised.
        if (channel && pick(0, 2) == 0) {
            data(post("/api/sim/v1/refunds/fail_next", {{"count", 1}}));
        }
        const nlohmann::json result = data(as(
            owner, kRefunds,
            {{"mall_pos_pay_record_id", card["id"]}, {"amount", static_cast<double>(fen) / 100}}));
        // Only a successful refund is tallied. Any other status is kept with its amount and method
        // for retryFailed.
        if (result["status"] == "success") {
            refunded(fen, method, shift);
        } else {
            _failed.push_back({result["id"], fen, method});
        }
    }

    // Retries the most recent failure first. The retry must succeed; on failure ASSERT_EQ leaves
    // the entry in _failed and returns.
    void retryFailed() {
        if (_failed.empty()) {
            return;
        }
        ensureShift(2);  // paid out now: booked to the shift running now
        const Failed failed = _failed.back();
        const nlohmann::json result = data(
            as(2, kRefunds + "/" + failed.id.dump() + "/retry_refund", nlohmann::json::object()));
        // On this failure the function returns at once, so the pop and the tally below are
        // skipped.
        ASSERT_EQ(result["status"], "success") << result.dump();
        _failed.pop_back();
        refunded(failed.fen, failed.method, 0);
    }

    // Refunds are tallied by the record's own codes ("wxpay", not "wepay"); only cash refunds
    // leave the till of the given shift.
    void refunded(std::int64_t fen, const std::string& method, std::int64_t shift) {
        _tally.refunded[method] += fen;
        ++_tally.refundCount;
        if (method == "cash") {
            _tills[shift].cashOutFen += fen;
        }
    }

    // Counts the till to the fen the books expect: no difference, nothing unsettled that the
    // till did not leave unpaid itself.
    void closeShift(std::size_t till) {
        // A till without a running shift is left alone.
        const nlohmann::json state = data(as(till, kShifts + "/current"));
        if (state["has_active_shift"] != true) {
            return;
        }
        const std::int64_t id = state["shift"]["id"].get<std::int64_t>();
        const nlohmann::json& before = state["summary"];
        checkShift(id, before);
        // Counting exactly the expected cash must give a zero difference, both in the summary and
        // on the shift itself.
        const std::int64_t expected = fenOf(before["cash_expected"]);
        const nlohmann::json closed =
            data(as(till, kShifts + "/" + std::to_string(id) + "/close",
                    {{"closing_cash", static_cast<double>(expected) / 100}}));
        EXPECT_EQ(fenOf(closed["summary"]["cash_difference"]), 0) << id;
        EXPECT_EQ(fenOf(closed["shift"]["cash_difference"]), 0) << id;
        checkShift(id, closed["summary"]);
        // Kept, because a closed shift no longer shows in /current, but checkTheDay must still add
        // it to the day.
        _closed[id] = closed["summary"];
    }

    // Three identities per shift: expected cash equals the test's own till count; it also equals
    // opening plus cash share minus cash refunds; and unsettled equals revenue plus stored value
    // minus received.
    void checkShift(std::int64_t id, const nlohmann::json& summary) {
        // A shift this test did not open gets a zeroed Till from operator[], so its expected cash
        // must then be zero.
        const Till& till = _tills[id];
        EXPECT_EQ(fenOf(summary["cash_expected"]),
                  till.openingFen + till.cashInFen - till.cashOutFen)
            << "shift " << id << ": " << summary.dump();
        EXPECT_EQ(fenOf(summary["cash_expected"]), fenOf(summary["opening_cash"]) +
                                                       share(summary, "cash") -
                                                       fenOf(summary["cash_refunded"]))
            << summary.dump();
        EXPECT_EQ(fenOf(summary["unsettled_amount"]), fenOf(summary["revenue"]) +
                                                          fenOf(summary["stored_value_amount"]) -
                                                          fenOf(summary["received_amount"]))
            << summary.dump();
    }

    // Looks up the first breakdown entry with this method; a method absent from the breakdown
    // counts as 0.
    static std::int64_t share(const nlohmann::json& summary, const std::string& method) {
        for (const nlohmann::json& entry : summary["pay_breakdown"]) {
            if (entry["payment_method"] == method) {
                return fenOf(entry["amount"]);
            }
        }
        return 0;
    }

    // Every identity of the books over today's answers.
    void checkTheDay() {
        // Runs both mid-day and at the end, so each identity must hold with shifts still open and
        // refunds still failed.
        const std::string today = dayText(0);
        // The day report is the owner's to read (till 2): the cashier role lacks it.
        const nlohmann::json day =
            data(as(2, kMall + "/reports/daily?date=" + today))["summary"];
        SCOPED_TRACE(day.dump());

        // The day against what was done.
        EXPECT_EQ(day["order_count"], _tally.saleCount);
        EXPECT_EQ(fenOf(day["revenue"]), _tally.revenue);
        EXPECT_EQ(day["stored_value_count"], _tally.storedValueCount);
        EXPECT_EQ(fenOf(day["stored_value_amount"]), _tally.storedValue);
        // The day's breakdown must match the tally per method, and its received total must equal
        // the sum of those methods.
        std::int64_t received = 0;
        for (const auto& [method, fen] : _tally.received) {
            EXPECT_EQ(share(day, method), fen) << method;
            received += fen;
        }
        EXPECT_EQ(fenOf(day["received_amount"]), received);
        std::int64_t refunded = 0;
        for (const auto& [method, fen] : _tally.refunded) {
            refunded += fen;
        }
        EXPECT_EQ(fenOf(day["refunded_amount"]), refunded);
        EXPECT_EQ(day["refund_count"], _tally.refundCount);
        // The same unsettled identity as checkShift, applied to the whole day.
        EXPECT_EQ(fenOf(day["unsettled_amount"]), fenOf(day["revenue"]) +
                                                      fenOf(day["stored_value_amount"]) -
                                                      fenOf(day["received_amount"]));

        // Every shift of the day adds up to the day: all counter money was taken in shifts.
        std::int64_t shiftsReceived = 0;
        std::int64_t shiftsRevenue = 0;
        std::int64_t shiftsStored = 0;
        std::int64_t shiftsRefunded = 0;
        // Closed shifts come from _closed and open ones from each till's /current, keyed by shift
        // id, so no shift is summed twice.
        std::map<std::int64_t, nlohmann::json> summaries = _closed;
        for (std::size_t till = 0; till < _tokens.size(); ++till) {
            const nlohmann::json state = data(as(till, kShifts + "/current"));
            if (state["has_active_shift"] == true) {
                const std::int64_t id = state["shift"]["id"].get<std::int64_t>();
                checkShift(id, state["summary"]);
                summaries[id] = state["summary"];
            }
        }
        for (const auto& [id, summary] : summaries) {
            shiftsReceived += fenOf(summary["received_amount"]);
            shiftsRevenue += fenOf(summary["revenue"]);
            shiftsStored += fenOf(summary["stored_value_amount"]);
            shiftsRefunded += fenOf(summary["refunded_amount"]);
        }
        EXPECT_EQ(shiftsReceived, fenOf(day["received_amount"]));
        EXPECT_EQ(shiftsRevenue, fenOf(day["revenue"]));
        EXPECT_EQ(shiftsStored, fenOf(day["stored_value_amount"]));
        EXPECT_EQ(shiftsRefunded, fenOf(day["refunded_amount"]));

        // The payment records: total = received − refunds, per method too, and the pages sum
        // to the total.
        const std::string days = "start_date=" + today + "&end_date=" + today + "&keyword=";
        // With an empty keyword and today as both bounds, this is the whole day's record list; its
        // total must be net of refunds.
        const nlohmann::json all = data(get(kMall + "/pos_pay_records?" + days + "&page=1&per=20"));
        EXPECT_EQ(fenOf(all["total_amount"]),
                  fenOf(day["received_amount"]) - fenOf(day["refunded_amount"]));
        std::int64_t pagesFen = 0;
        std::int64_t pagesCount = 0;
        // Rounds up: 41 records at 20 per page give 3 pages.
        const std::int64_t pages = (all["total_count"].get<std::int64_t>() + 19) / 20;
        for (std::int64_t page = 1; page <= pages; ++page) {
            const nlohmann::json one = data(get(kMall + "/pos_pay_records?" + days +
                                                "&page=" + std::to_string(page) + "&per=20"));
            for (const nlohmann::json& record : one["records"]) {
                ++pagesCount;
                // Every record is counted, but only success and refunded records add to the
                // amount; a refunded record still carries its original amount.
                if (record["status"] == "success" || record["status"] == "refunded") {
                    pagesFen += fenOf(record["amount"]);
                }
            }
        }
        EXPECT_EQ(pagesCount, all["total_count"].get<std::int64_t>());
        EXPECT_EQ(pagesFen, fenOf(all["total_amount"]));
        // Pairs each record filter code with its day-breakdown code; a method's net is its
        // breakdown share minus what was refunded under the record code.
        const std::pair<const char*, const char*> methods[] = {
            {"cash", "cash"}, {"wxpay", "wepay"}, {"alipay", "alipay"}, {"moneybag", "moneybag"}};
        for (const auto& [records, breakdown] : methods) {
            const nlohmann::json one = data(get(kMall + "/pos_pay_records?" + days +
                                                "&page=1&per=20&payment_method=" + records));
            const auto out = _tally.refunded.find(records);
            EXPECT_EQ(fenOf(one["total_amount"]),
                      share(day, breakdown) - (out == _tally.refunded.end() ? 0 : out->second))
                << records;
        }

        // The history lists the day's sale orders, paid or still owed.
        const Answer history =
            get(kMall + "/mall_orders?begin_at=" + today + "&end_at=" + today + "&page=1&per=20");
        data(history);
        // The history also lists sales left owed, which the day's order_count leaves out.
        EXPECT_EQ(history.body["total_count"].get<std::int64_t>(),
                  day["order_count"].get<std::int64_t>() + _tally.unpaidSales);
        EXPECT_EQ(day["pending_count"], _tally.unpaidSales);

        // The owner's refund cards account for every fen of their payments.
        const nlohmann::json cards =
            data(as(2, kMall + "/pos/refundable_pay_records?page=1&per=50"))["list"];
        for (const nlohmann::json& card : cards) {
            // Every fen of a refundable record must be either still refundable, refunded, or held
            // by a failed refund.
            EXPECT_EQ(fenOf(card["amount"]), fenOf(card["refundable_amount"]) +
                                                 fenOf(card["refunded_amount"]) +
                                                 fenOf(card["refund_failed_amount"]))
                << card.dump();
        }
    }

    // Only the id from the refund answer is kept, and used as-is in the retry path.
    struct Failed {
        nlohmann::json id;
        std::int64_t fen = 0;
        std::string method;
    };

    std::mt19937_64 _random;
    std::vector<std::string> _tokens;  // till A and till B (one cashier account), the owner
    std::vector<std::int64_t> _products;
    // Keyed by shift id; entries are created on first use.
    std::map<std::int64_t, Till> _tills;
    // Last summary seen at each shift's close, merged with open shifts in checkTheDay.
    std::map<std::int64_t, nlohmann::json> _closed;
    std::vector<Failed> _failed;
    Tally _tally;
    std::size_t _vouchersUsed = 0;
    std::size_t _cardsUsed = 0;
    std::int64_t _cardsSold = 0;
};

TEST_F(SimBooksReconciliationTest, aSeededDayAgreesOnEveryScreen) {
    // Without the variable, a fresh random seed is used; it is traced and printed so a failing day
    // can be replayed.
    const std::uint32_t seed = envNumber("MALLPOS_BOOKS_SEED", std::random_device{}());
    const std::uint32_t operations = envNumber("MALLPOS_BOOKS_OPERATIONS", 300);
    _random.seed(seed);
    SCOPED_TRACE("MALLPOS_BOOKS_SEED=" + std::to_string(seed));

    // Stops at the first failure, so one broken identity does not pile up follow-on errors.
    for (std::uint32_t done = 0; done < operations && !HasFailure(); ++done) {
        // From here on, till 1's cash and sales belong to sub shop 2, and the day and shift sums
        // must still agree.
        if (done == operations / 2) {  // till B moves to the other store midway
            data(as(1, kMall + "/pos/switch_sub_shop", {{"sub_shop_id", 2}}));
        }
        // Rolls 0–49 and 91–99 sell (59%). Refunds take 14%, retries 4%, recharges 8%, cards 3%,
        // write-offs 4%, voided holds 4% and closes 4%.
        const std::size_t till = static_cast<std::size_t>(pick(0, 2));
        const std::int64_t roll = pick(0, 99);
        if (roll < 50) {
            sell(till);
        } else if (roll < 64) {
            refund();
        } else if (roll < 68) {
            retryFailed();
        } else if (roll < 76) {
            recharge(till);
        } else if (roll < 79) {
            sellCard(till);
        } else if (roll < 83) {
            writeOff(till);
        } else if (roll < 87) {
            voidHold(till);
        } else if (roll < 91) {
            closeShift(till);
        } else {
            sell(till);
        }
        // A mid-day check after every hundredth operation, with shifts and failed refunds still
        // open.
        if (done % 100 == 99) {
            checkTheDay();
        }
    }
    // All failed refunds are paid out before the last check, so it sees no failed amounts left
    // from the run.
    while (!_failed.empty() && !HasFailure()) {
        retryFailed();
    }
    checkTheDay();
    // Printed on stdout as well, so the seed is easy to find in the run output.
    if (HasFailure()) {
        std::printf("books reconciliation failed with MALLPOS_BOOKS_SEED=%u\n", seed);
    }
}

}  // namespace
