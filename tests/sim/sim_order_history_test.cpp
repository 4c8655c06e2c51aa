/*
 * Tests of the shop's order history list and its reprint endpoint, run against a started simulator
 * through the SimBooksTest fixture. Each test places sales with checkout, may move them to fixed
 * days with moveOrder or switch shops, and then reads the list back through orders(). orders()
 * checks the list envelope and can hand back total_count. Reprints are checked against the
 * order_prints table, read straight from the simulator's database file. Two tests look into the
 * seeded history and into upgrading a file written at schema version 4.
 */
#include "sim_books_fixture.h"

#include "sim_schema.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using simtest::Answer;
using simtest::kMall;
using simtest::SimBooksTest;
using ::testing::MatchesRegex;

// The order list and the payment records list; the records are read beside the orders to check
// that both parse queries alike and that seeded payments exist.
const std::string kOrders = kMall + "/mall_orders";
const std::string kPayRecords = kMall + "/pos_pay_records";
// Exact refusal messages that expectRefused compares for an unknown order and for reprinting an
// online order.
const std::string kNoSuchOrder = "订单不存在";
const std::string kOnlineNoReprint = "线上订单不支持补打小票，只有门店订单可以补打";
// created_at and pay_at text: a date and a time to the second, with no zone and no milliseconds.
const char* const kDateTime = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

// Seeded products and members (see the README's seed).
constexpr std::int64_t kCola = 1;          // 可口可乐 3.50, member 3.00
constexpr std::int64_t kWater = 4;         // 农夫山泉 2.00
constexpr std::int64_t kChips = 10;        // 乐事薯片 7.50, member 6.50
constexpr std::int64_t kChoco = 13;        // 德芙巧克力 8.90
constexpr std::int64_t kGoldMember = 1;    // 阿伟
constexpr std::int64_t kSilverMember = 2;  // 娜娜

// Used on checkout answers and list entries alike, since both carry the id at top level.
std::int64_t idOf(const nlohmann::json& order) {
    return order["id"].get<std::int64_t>();
}

class SimOrderHistoryTest : public SimBooksTest {
protected:
    // Set in the constructor so it is in place before any test body calls start().
    SimOrderHistoryTest() { _tillOpenAtStart = true; }

    Answer ordersAnswer(const std::string& first, const std::string& last,
                        const std::string& key = "", int page = 1) {
        // The search key goes through encoded so that spaces, % and _ reach the server as typed.
        // The days are sent raw and per is fixed at 20.
        return get(kOrders + "?search_key=" + encoded(key) + "&begin_at=" + first +
                   "&end_at=" + last + "&page=" + std::to_string(page) + "&per=20");
    }

    // The answer's orders, checking the list envelope beside them.
    std::vector<nlohmann::json> orders(const std::string& first, const std::string& last,
                                       const std::string& key = "", int page = 1,
                                       std::int64_t* total = nullptr) {
        const Answer answer = ordersAnswer(first, last, key, page);
        const nlohmann::json list = data(answer);
        // These are EXPECTs rather than ASSERTs, so a bad envelope still yields an empty list and
        // lets the caller's own checks report the mismatch.
        EXPECT_TRUE(list.is_array()) << answer.raw;
        EXPECT_TRUE(answer.body["total_count"].is_number_integer()) << answer.raw;
        if (total != nullptr) {
            *total = answer.body.value("total_count", std::int64_t{-1});
        }
        return list.is_array() ? list.get<std::vector<nlohmann::json>>()
                               : std::vector<nlohmann::json>();
    }

    // Keeps the list's order, so comparing with a vector also checks newest-first ordering.
    static std::vector<std::int64_t> idsOf(const std::vector<nlohmann::json>& list) {
        std::vector<std::int64_t> ids;
        for (const nlohmann::json& order : list) {
            ids.push_back(order["id"].get<std::int64_t>());
        }
        return ids;
    }

    // A one-day search, used by the table of search cases.
    std::vector<std::int64_t> idsFound(const std::string& day, const std::string& key) {
        return idsOf(orders(day, day, key));
    }

    Answer reprint(std::int64_t orderId, const std::string& token) {
        // Posts an empty body with the given token, so the same order can be reprinted as cashier
        // (_token) or as owner (ownerToken()).
        return _client->post(kOrders + "/" + std::to_string(orderId) + "/print_order_page", "",
                             token);
    }

    // Who reprinted the order, one entry per reprint, in order.
    std::vector<std::int64_t> printsOf(std::int64_t orderId) {
        sim::SimDatabase file(_server->databaseFile());
        return file.read([&](sim::SimConnection& db) {
            std::vector<std::int64_t> admins;
            // Rows ordered by id come in the order they were written, and each printed_at must be
            // positive.
            auto rows = db.prepare(
                "SELECT admin_id, printed_at FROM order_prints WHERE order_id = ? ORDER BY id",
                orderId);
            while (rows.step()) {
                EXPECT_GT(rows.integer(1), 0);
                admins.push_back(rows.integer(0));
            }
            return admins;
        });
    }

    // An order of the shop placed online, from the seeded history.
    std::int64_t seededOnlineOrder(std::int64_t shopId) {
        sim::SimDatabase file(_server->databaseFile());
        return file.read([&](sim::SimConnection& db) {
            auto row = db.prepare(
                "SELECT min(id) FROM orders WHERE shop_id = ? AND order_type <> 'onsite'", shopId);
            row.step();
            // min over no rows is NULL and becomes 0; the caller asserts a nonzero id.
            return row.isNull(0) ? std::int64_t{0} : row.integer(0);
        });
    }
};

// The days are whole local days, both ends included; the orders come newest first, each with
// what the history card shows, and only the current shop's.
TEST_F(SimOrderHistoryTest, ListsTheShopsOrdersOfTheDaysNewestFirst) {
    start();
    // Member prices for kGoldMember: 2 colas at 3.00 plus chips at 6.50 come to 1250 fen.
    const nlohmann::json paid = checkout({{"items", {line(kCola, 2), line(kChips, 1)}},
                                          {"user_weixin_id", kGoldMember},
                                          {"pay_method", "cash"}});
    // This wepay order is left unpaid, as the checks on day[0] show.
    const nlohmann::json unpaid = checkout({{"items", {line(kWater, 1)}}, {"pay_method", "wepay"}});
    const nlohmann::json nextDay = checkout({{"items", {line(kWater, 2)}}, {"pay_method", "cash"}});
    const nlohmann::json dayBefore =
        checkout({{"items", {line(kWater, 3)}}, {"pay_method", "cash"}});
    switchShop(2);
    const nlohmann::json otherShop = checkout({{"items", {line(101, 1)}}, {"pay_method", "cash"}});
    switchShop(1);

    // startOf is the day's first millisecond and endOf the first of the next day. So endOf - 1
    // lists as 23:59:59 on the 7th, endOf falls on the 8th and startOf - 1 on the 6th. The other
    // shop's order sits one hour into the 7th.
    moveOrder(idOf(paid), startOf("2025-03-07"));
    moveOrder(idOf(unpaid), endOf("2025-03-07") - 1);
    moveOrder(idOf(nextDay), endOf("2025-03-07"));
    moveOrder(idOf(dayBefore), startOf("2025-03-07") - 1);
    moveOrder(idOf(otherShop), startOf("2025-03-07") + 3600 * 1000);

    std::int64_t total = -1;
    // Only paid and unpaid fall inside the 7th. Newest first puts unpaid (23:59:59) before paid
    // (00:00:00).
    const std::vector<nlohmann::json> day = orders("2025-03-07", "2025-03-07", "", 1, &total);
    EXPECT_EQ(total, 2);
    ASSERT_EQ(idsOf(day), (std::vector<std::int64_t>{idOf(unpaid), idOf(paid)}));

    const nlohmann::json& sale = day[1];
    EXPECT_EQ(sale["trade_no"], paid["trade_no"]);
    EXPECT_EQ(fenOf(sale["total_fee"]), 2 * 300 + 650);  // member prices
    EXPECT_EQ(sale["status"], "checkouted");
    EXPECT_EQ(sale["status_zh"], "已完成");
    EXPECT_EQ(sale["order_type"], "onsite");
    EXPECT_EQ(sale["order_type_zh"], "门店订单");
    EXPECT_EQ(sale["user_weixin_nickname"], "阿伟");
    EXPECT_EQ(sale["pay_method"], paid["pay_method"]);
    EXPECT_FALSE(sale["pay_method"].get<std::string>().empty());
    EXPECT_EQ(sale["created_at"], "2025-03-07 00:00:00");
    // pay_at moved along with the order, so it matches created_at.
    EXPECT_EQ(sale["pay_at"], "2025-03-07 00:00:00");
    ASSERT_EQ(sale["mall_order_items"].size(), 2U) << sale.dump();
    const nlohmann::json& cola = sale["mall_order_items"][0];
    EXPECT_TRUE(cola["id"].is_number_integer());
    EXPECT_EQ(cola["mall_product_id"], kCola);
    EXPECT_EQ(cola["mall_product_name"], "可口可乐");
    EXPECT_EQ(fenOf(cola["fee"]), 600);
    EXPECT_EQ(cola["quantity"], 2);
    EXPECT_EQ(cola["unit"], "罐");
    EXPECT_EQ(cola["is_refund"], false);
    EXPECT_EQ(sale["mall_order_items"][1]["mall_product_name"], "乐事薯片");

    const nlohmann::json& waiting = day[0];
    EXPECT_EQ(waiting["status"], "unpaid");
    EXPECT_EQ(waiting["status_zh"], "待付款");
    // Without a member the nickname is an empty string, while an unpaid order's pay_at is null.
    EXPECT_EQ(waiting["user_weixin_nickname"], "");
    EXPECT_EQ(waiting["created_at"], "2025-03-07 23:59:59");
    EXPECT_TRUE(waiting["pay_at"].is_null());

    // Three days take the neighbours in; a first day after the last finds nothing.
    EXPECT_EQ(
        idsOf(orders("2025-03-06", "2025-03-08", "", 1, &total)),
        (std::vector<std::int64_t>{idOf(nextDay), idOf(unpaid), idOf(paid), idOf(dayBefore)}));
    EXPECT_EQ(total, 4);
    // A reversed range is not refused: it lists nothing and total_count is 0.
    EXPECT_TRUE(orders("2025-03-08", "2025-03-07", "", 1, &total).empty());
    EXPECT_EQ(total, 0);

    // The other shop's order is its own shop's only, to the owner as well.
    switchShop(2);
    EXPECT_EQ(idsOf(orders("2025-03-07", "2025-03-07")),
              (std::vector<std::int64_t>{idOf(otherShop)}));
    // With the owner's token the same day counts 2, as many as shop 1 had, not the one order just
    // listed for shop 2.
    const Answer owners = _client->get(
        kOrders + "?search_key=&begin_at=2025-03-07&end_at=2025-03-07&page=1&per=20", ownerToken());
    EXPECT_EQ(owners.body.value("total_count", -1), 2) << owners.raw;
}

// The search word finds a trade number, a product name or a member's nickname, in part and
// trimmed; % and _ are plain characters, not wildcards.
TEST_F(SimOrderHistoryTest, SearchFindsTradeNumberProductOrNickname) {
    start();
    const nlohmann::json chips = checkout({{"items", {line(kChips, 1)}}, {"pay_method", "cash"}});
    const nlohmann::json nana = checkout(
        {{"items", {line(kWater, 1)}}, {"user_weixin_id", kSilverMember}, {"pay_method", "cash"}});
    // The choco order also holds a water, so a search for the water's name finds it as well as
    // nana's order.
    const nlohmann::json choco = checkout({{"items", {line(kChoco, 1), line(kWater, 1)}},
                                           {"user_weixin_id", kGoldMember},
                                           {"pay_method", "cash"}});
    const std::string today = dayText(0);
    const std::string tradeNo = choco["trade_no"].get<std::string>();

    struct Case {
        std::string key;
        std::vector<std::int64_t> found;
    };
    // Cases: the full trade number and its last six characters as a part match. A key of only
    // spaces lists everything, like an empty one. %, _ and 乐%片 would match as LIKE wildcards (the
    // last one the chips' name), yet they find nothing.
    const Case cases[] = {
        {"", {idOf(choco), idOf(nana), idOf(chips)}},
        {tradeNo, {idOf(choco)}},
        {tradeNo.substr(tradeNo.size() - 6), {idOf(choco)}},
        {"薯片", {idOf(chips)}},
        {"农夫山泉", {idOf(choco), idOf(nana)}},
        {"娜娜", {idOf(nana)}},
        {"  阿伟 ", {idOf(choco)}},
        {"   ", {idOf(choco), idOf(nana), idOf(chips)}},
        {"%", {}},
        {"_", {}},
        {"乐%片", {}},
        {"没有这个", {}},
    };
    for (const Case& c : cases) {
        // The brackets make leading and trailing spaces in the key visible in a failure.
        SCOPED_TRACE("[" + c.key + "]");
        EXPECT_EQ(idsFound(today, c.key), c.found);
    }
}

TEST_F(SimOrderHistoryTest, FortyOneOrdersMakePagesOfTwentyTwentyAndOne) {
    start();
    std::vector<std::int64_t> placed;
    for (int i = 0; i < 41; ++i) {
        placed.push_back(idOf(checkout({{"items", {line(kWater, 1)}}, {"pay_method", "cash"}})));
    }
    const std::string today = dayText(0);
    std::vector<std::int64_t> listed;
    // With per=20, pages 1 and 2 hold 20 orders, page 3 the 41st and page 4 none, while
    // total_count stays 41 on each.
    for (int page = 1; page <= 4; ++page) {
        SCOPED_TRACE(page);
        std::int64_t total = -1;
        const std::vector<std::int64_t> ids = idsOf(orders(today, today, "", page, &total));
        EXPECT_EQ(total, 41);
        EXPECT_EQ(ids.size(), page <= 2 ? 20U : page == 3 ? 1U : 0U);
        listed.insert(listed.end(), ids.begin(), ids.end());
    }
    // Placed within the same milliseconds or not, the newest (highest number) comes first.
    EXPECT_EQ(listed, std::vector<std::int64_t>(placed.rbegin(), placed.rend()));

    // Without page or search_key and with per=1000, all 41 orders come in one answer, so neither a
    // missing page nor a large per is refused.
    const Answer wide = get(kOrders + "?begin_at=" + today + "&end_at=" + today + "&per=1000");
    EXPECT_EQ(data(wide).size(), 41U);
    // per=5 on page 9 skips 8 × 5 = 40 orders and leaves the last one.
    const Answer narrow =
        get(kOrders + "?begin_at=" + today + "&end_at=" + today + "&per=5&page=9");
    EXPECT_EQ(data(narrow).size(), 1U);
    EXPECT_EQ(narrow.body["total_count"], 41);
}

// Both lists read their days, pages and filters alike and refuse a malformed one with 422.
TEST_F(SimOrderHistoryTest, MalformedQueriesAreRefused) {
    start();
    const std::string badFirst = "开始日期格式有误，应为 2025-03-07 这样的年-月-日";
    const std::string badLast = "结束日期格式有误，应为 2025-03-07 这样的年-月-日";
    struct Case {
        std::string query;
        std::string message;
    };
    // Refused days: missing, empty, without zero padding, impossible (Feb 30), with a time, or
    // without dashes. page=99999999999999999999, which overflows 64 bits, still reads as not a
    // positive integer, while 1000001 gets its own too-large message.
    const Case cases[] = {
        {"", badFirst},
        {"?end_at=2025-03-07", badFirst},
        {"?begin_at=2025-03-07", badLast},
        {"?begin_at=&end_at=2025-03-07", badFirst},
        {"?begin_at=2025-3-7&end_at=2025-03-07", badFirst},
        {"?begin_at=2025-03-07&end_at=2025-02-30", badLast},
        {"?begin_at=2025-03-07&end_at=2025-03-07%2000:00", badLast},
        {"?begin_at=20250307&end_at=2025-03-07", badFirst},
        {"?begin_at=2025-03-07&end_at=2025-03-07&page=0", "页码应为正整数"},
        {"?begin_at=2025-03-07&end_at=2025-03-07&page=-1", "页码应为正整数"},
        {"?begin_at=2025-03-07&end_at=2025-03-07&page=1.5", "页码应为正整数"},
        {"?begin_at=2025-03-07&end_at=2025-03-07&page=x", "页码应为正整数"},
        {"?begin_at=2025-03-07&end_at=2025-03-07&page=99999999999999999999", "页码应为正整数"},
        {"?begin_at=2025-03-07&end_at=2025-03-07&page=1000001", "页码过大"},
        {"?begin_at=2025-03-07&end_at=2025-03-07&per=0", "每页条数应为正整数"},
        {"?begin_at=2025-03-07&end_at=2025-03-07&per=-20", "每页条数应为正整数"},
        {"?begin_at=2025-03-07&end_at=2025-03-07&per=ten", "每页条数应为正整数"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        expectRefused(get(kOrders + c.query), 422, c.message);
        // The payment records name their days start_date and end_date.
        std::string records = c.query;
        // Only the first begin_at and end_at are renamed. page, per and the expected message stay
        // the same, so both lists must refuse alike.
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"begin_at", "start_date"},
              {"end_at", "end_date"}}) {
            if (const auto at = records.find(from); at != std::string::npos) {
                records.replace(at, from.size(), to);
            }
        }
        expectRefused(get(kPayRecords + records), 422, c.message);
    }
    // The checkout's wepay code is refused as a records method, and CASH is refused too.
    for (const std::string method : {"wepay", "card", "CASH", "wxpay_native"}) {
        SCOPED_TRACE(method);
        expectRefused(get(kPayRecords +
                          "?start_date=2025-03-07&end_date=2025-03-07&payment_method=" + method),
                      422, "不支持的收款方式");
    }
}

// A reprint is kept once per call with the operator who asked; an online order is refused, and
// another shop's order, or one that never was, is unknown.
TEST_F(SimOrderHistoryTest, ReprintsCounterOrdersOnlyAndKeepsEachOne) {
    start();
    const nlohmann::json sale = checkout({{"items", {line(kWater, 1)}}, {"pay_method", "cash"}});
    const nlohmann::json waiting =
        checkout({{"items", {line(kWater, 1)}}, {"pay_method", "wepay"}});

    // Each reprint answers an empty JSON object and adds a row: two by the cashier and then one by
    // the owner give three rows in that order.
    for (int i = 0; i < 2; ++i) {
        const nlohmann::json answer = data(reprint(idOf(sale), _token));
        EXPECT_TRUE(answer.is_object() && answer.empty()) << answer.dump();
    }
    data(reprint(idOf(sale), ownerToken()));
    // An unpaid order can still be reprinted.
    data(reprint(idOf(waiting), _token));
    EXPECT_EQ(printsOf(idOf(sale)), (std::vector<std::int64_t>{kCashierId, kCashierId, kOwnerId}));
    EXPECT_EQ(printsOf(idOf(waiting)), (std::vector<std::int64_t>{kCashierId}));

    const std::int64_t online = seededOnlineOrder(1);
    ASSERT_NE(online, 0);
    // Refusals come with HTTP 200 and a message, and write no row.
    expectRefused(reprint(online, _token), 200, kOnlineNoReprint);
    EXPECT_TRUE(printsOf(online).empty());

    switchShop(2);
    const nlohmann::json elsewhere = checkout({{"items", {line(101, 1)}}, {"pay_method", "cash"}});
    switchShop(1);
    expectRefused(reprint(idOf(elsewhere), _token), 200, kNoSuchOrder);
    // The owner's token does not reach shop 2's order either.
    expectRefused(reprint(idOf(elsewhere), ownerToken()), 200, kNoSuchOrder);
    expectRefused(reprint(999999, _token), 200, kNoSuchOrder);
    EXPECT_TRUE(printsOf(idOf(elsewhere)).empty());
    // None of the refused calls added to the sale's three rows.
    EXPECT_EQ(printsOf(idOf(sale)).size(), 3U);
}

// A fresh data file shows business on each of the five days before it was made, none today:
// counter and online orders, paid and unpaid, and payments of every outcome, in both shops.
TEST_F(SimOrderHistoryTest, FreshFileHasPastDaysOfOrdersAndPayments) {
    start();
    const std::string today = dayText(0);
    std::int64_t total = -1;
    // The seed puts no orders on today.
    EXPECT_TRUE(orders(today, today, "", 1, &total).empty());
    EXPECT_EQ(total, 0);

    std::set<std::string> types;
    std::set<std::string> statuses;
    std::set<std::string> paymentStatuses;
    // In shop 1, each of the five days before today has at least 3 orders, all dated on that day.
    for (int offset = -5; offset <= -1; ++offset) {
        const std::string day = dayText(offset);
        SCOPED_TRACE(day);
        const std::vector<nlohmann::json> list = orders(day, day);
        EXPECT_GE(list.size(), 3U);
        for (const nlohmann::json& order : list) {
            EXPECT_EQ(order["created_at"].get<std::string>().substr(0, 10), day);
            EXPECT_THAT(order["created_at"].get<std::string>(), MatchesRegex(kDateTime));
            EXPECT_FALSE(order["mall_order_items"].empty());
            EXPECT_FALSE(order["order_type_zh"].get<std::string>().empty());
            types.insert(order["order_type"].get<std::string>() + " " +
                         order["order_type_zh"].get<std::string>());
            statuses.insert(order["status"].get<std::string>());
        }
        const nlohmann::json records =
            data(get(kPayRecords + "?start_date=" + day + "&end_date=" + day + "&keyword="));
        EXPECT_GE(records["total_count"].get<std::int64_t>(), 3);
        EXPECT_GT(fenOf(records["total_amount"]), 0);
        for (const nlohmann::json& record : records["records"]) {
            paymentStatuses.insert(record["status"].get<std::string>());
        }
    }
    EXPECT_THAT(types, ::testing::IsSupersetOf({"onsite 门店订单", "online 线上订单"}));
    // Seeded orders are only ever checkouted or unpaid.
    EXPECT_THAT(statuses, ::testing::UnorderedElementsAre("checkouted", "unpaid"));
    // The seeded after-sale refunds list beside the payments: one paid back, one whose payout
    // failed.
    EXPECT_THAT(paymentStatuses, ::testing::UnorderedElementsAre("success", "pending", "failed",
                                                                 "refunded", "refund_failed"));

    switchShop(2);
    // Shop 2 has seeded orders over those five days as well.
    EXPECT_FALSE(orders(dayText(-5), dayText(-1)).empty());

    // The seeded records keep what a checkout keeps: lines add up to the total, a paid order
    // has one successful payment of its total, paid when the order says, an unpaid one none.
    sim::SimDatabase file(_server->databaseFile());
    file.read([](sim::SimConnection& db) {
        // Columns: 0 id, 1 status, 2 total, 3 paid, 4 paid_at, 5 sum of line fees, 6 and 7 count
        // and sum of successful payments, 8 their latest time, 9 all payments. The table says paid
        // where the list shows checkouted. Column 9 requires each order, paid or not, to have at
        // least one payment record.
        auto rows = db.prepare(
            "SELECT o.id, o.status, o.total_fen, o.paid_fen, o.paid_at, "
            "(SELECT sum(fee_fen) FROM order_items i WHERE i.order_id = o.id), "
            "(SELECT count(*) FROM pay_records p WHERE p.order_id = o.id "
            "AND p.status = 'success'), "
            "(SELECT sum(amount_fen) FROM pay_records p WHERE p.order_id = o.id "
            "AND p.status = 'success'), "
            "(SELECT max(created_at) FROM pay_records p WHERE p.order_id = o.id "
            "AND p.status = 'success'), "
            "(SELECT count(*) FROM pay_records p WHERE p.order_id = o.id) FROM orders o");
        int count = 0;
        while (rows.step()) {
            ++count;
            SCOPED_TRACE(rows.integer(0));
            EXPECT_EQ(rows.integer(5), rows.integer(2));
            EXPECT_GT(rows.integer(9), 0);
            if (rows.text(1) == "paid") {
                EXPECT_EQ(rows.integer(6), 1);
                EXPECT_EQ(rows.integer(7), rows.integer(2));
                EXPECT_EQ(rows.integer(3), rows.integer(2));
                EXPECT_EQ(rows.integer(4), rows.integer(8));
            } else {
                EXPECT_EQ(rows.text(1), "unpaid");
                EXPECT_EQ(rows.integer(6), 0);
                EXPECT_EQ(rows.integer(3), 0);
                EXPECT_TRUE(rows.isNull(4));
            }
        }
        // Counted over both shops, since the query has no shop filter.
        EXPECT_GT(count, 15);
    });
}

// A file the simulator wrote before order history existed gains its tables, keeps its orders
// as counter orders with their payments' operators, and gets no invented history.
TEST_F(SimOrderHistoryTest, FileOfThePreviousVersionGainsHistoryButNoSeededDays) {
    // Version 4 is the schema before order history. The assert keeps the test meaningful only
    // while a later version exists.
    constexpr int kBeforeHistory = 4;
    ASSERT_GT(sim::SimSchema::latestVersion(), kBeforeHistory);
    const std::filesystem::path path = std::filesystem::path(dataDir()) / "merchant-sim.db";
    // Removing the file first means it holds only what the block below writes.
    sim::SimDatabase::remove(path);
    // 10:00 yesterday, inside the six-day window read later.
    const std::int64_t yesterday = startOf(dayText(-1)) + 10 * 3600 * 1000;
    {
        // The scope closes this handle before start() opens the same path.
        sim::SimDatabase file(path);
        // Builds the file only up to version 4, then writes one paid wepay order by admin 2 and
        // its successful payment, using that version's columns.
        sim::SimSchema::upgrade(file, options(), kBeforeHistory);
        ASSERT_EQ(sim::SimSchema::version(file), kBeforeHistory);
        file.write([&](sim::SimConnection& db) {
            db.run(
                "INSERT INTO orders (id, shop_id, sub_shop_id, admin_id, trade_no, pay_method, "
                "status, origin_fen, item_discount_fen, order_discount_fen, round_off_fen, "
                "points_used, points_fen, total_fen, paid_fen, created_at, paid_at) "
                "VALUES (1, 1, 1, 2, 'PS-OLD-1', 'wepay', 'paid', 700, 0, 0, 0, 0, 0, 700, 700, "
                "?, ?)",
                yesterday, yesterday);
            db.run(
                "INSERT INTO pay_records (id, order_id, channel, pay_method, status, amount_fen, "
                "out_trade_no, created_at) VALUES (1, 1, 'qr', 'wepay', 'success', 700, "
                "'PR-OLD-1', ?)",
                yesterday);
        });
    }

    start();
    {
        sim::SimDatabase file(path);
        EXPECT_EQ(sim::SimSchema::version(file), sim::SimSchema::latestVersion());
    }
    std::int64_t total = -1;
    const std::vector<nlohmann::json> list = orders(dayText(-5), dayText(0), "", 1, &total);
    // Only the old order lists over six days, so the upgrade seeded no history.
    EXPECT_EQ(total, 1);
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0]["trade_no"], "PS-OLD-1");
    EXPECT_EQ(list[0]["order_type"], "onsite");

    const nlohmann::json records =
        data(get(kPayRecords + "?start_date=" + dayText(-5) + "&end_date=" + dayText(0)));
    EXPECT_EQ(records["total_count"], 1);
    ASSERT_EQ(records["records"].size(), 1U);
    // The record names the cashier as operator for an order with admin_id 2, and the stored wepay
    // reads as wxpay.
    EXPECT_EQ(records["records"][0]["admin_name"], "收银员小王");
    EXPECT_EQ(records["records"][0]["payment_method"], "wxpay");

    data(reprint(1, _token));
    EXPECT_EQ(printsOf(1), (std::vector<std::int64_t>{kCashierId}));
    const nlohmann::json sale = checkout({{"items", {line(kWater, 1)}}, {"pay_method", "cash"}});
    // The next order gets id 2: ids go on after the old order and no seeded orders were added.
    EXPECT_EQ(idOf(sale), 2);
}

}  // namespace
