/*
 * Drives the simulated server's counter redemption endpoints from end to end: voucher lookup and
 * write-off for the "internal", "meituan" and "douyin" sources, and gift-card lookup and
 * write-off. SimRedemptionTest puts thin request helpers over SimBooksTest's client and token. It
 * also opens the server's database file directly to count orders by pay method and to read stock,
 * so the checks see what was written as well as what was answered. The race helper lets two
 * clients send at once, which is how the once-only write-off rule is tested. Each test calls
 * start() before any helper.
 */
#include "sim_books_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

using simtest::Answer;
using simtest::kMall;
using simtest::SimBooksTest;

const std::string kVoucherLookup = kMall + "/pos/vouchers/lookup";
const std::string kVerify = kMall + "/pos/vouchers/verify";
const std::string kCardLookup = kMall + "/pos/gift_cards/lookup";
const std::string kWriteOff = kMall + "/pos/gift_cards/write_off";
const std::string kOrders = kMall + "/mall_orders";
// MatchesRegex must match the whole string, so a timestamp passes only in exactly this
// digits-and-separators layout, with no zone or fraction after it.
const char* const kDateTime = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

class SimRedemptionTest : public SimBooksTest {
protected:
    Answer lookupVoucher(const std::string& source, const std::string& code) {
        // The code is passed through encoded(), so spaces and lower case reach the server as
        // typed, and any trimming or case folding is the server's own.
        return get(kVoucherLookup + "?voucher_code=" + encoded(code) + "&source=" + source);
    }
    Answer verify(const std::string& source, const std::string& code, const std::string& key = {}) {
        // This builds the POST on _client itself rather than through post() so that it can attach
        // a header. An empty key sends no Idempotency-Key, so each call without a key acts on its
        // own.
        httplib::Headers headers;
        if (!key.empty()) {
            headers.emplace("Idempotency-Key", key);
        }
        return _client->post(kVerify,
                             nlohmann::json{{"voucher_code", code}, {"source", source}}.dump(),
                             _token, headers);
    }
    Answer lookupCard(const std::string& cardNo) {
        // The card number is encoded as well, so the empty number in the lookup test reaches the
        // server as an empty parameter.
        return get(kCardLookup + "?card_no=" + encoded(cardNo));
    }
    Answer writeOff(const std::string& cardNo) { return post(kWriteOff, {{"card_no", cardNo}}); }

    // Today's orders of the shop, as the order history lists them.
    std::vector<nlohmann::json> todaysOrders() {
        // dayText(0) is both bounds, so only today's orders are listed, and per=100 asks for them
        // in one page.
        const std::string today = dayText(0);
        const nlohmann::json list =
            data(get(kOrders + "?begin_at=" + today + "&end_at=" + today + "&per=100"));
        // A refusal or other non-array payload gives an empty vector, so the callers' find_if
        // fails at their ASSERT_NE instead of throwing inside get().
        return list.is_array() ? list.get<std::vector<nlohmann::json>>()
                               : std::vector<nlohmann::json>{};
    }

    std::int64_t stockOf(std::int64_t productId) {
        // A fresh SimDatabase is opened on each call, so the value read is the stock as it stands
        // after the server's last write, not a cached one.
        sim::SimDatabase file(_server->databaseFile());
        return file.read([&](sim::SimConnection& db) {
            auto row = db.prepare("SELECT stock FROM products WHERE id = ?", productId);
            row.step();
            return row.integer(0);
        });
    }

    std::int64_t ordersPaidBy(const std::string& payMethod) {
        sim::SimDatabase file(_server->databaseFile());
        return file.read([&](sim::SimConnection& db) {
            // This counts every order in the file with that pay method, seeded ones included. The
            // tests expect 0 right after start(), so the count is what the test itself caused.
            auto row = db.prepare("SELECT count(*) FROM orders WHERE pay_method = ?", payMethod);
            row.step();
            return row.integer(0);
        });
    }

    // Two terminals send `call` at the same moment; their answers.
    template <typename Call>
    std::vector<Answer> race(Call call) {
        // Each thread builds its own SimTestClient before arriving at the latch. Connection setup
        // then happens outside the race, and arrive_and_wait releases both requests together only
        // once both threads are ready.
        std::latch ready(2);
        // The two slots are made in advance, so each thread writes only its own index and needs no
        // lock. Joining both threads before returning makes those writes visible and keeps the
        // captured references alive.
        std::vector<Answer> answers(2);
        std::vector<std::thread> racers;
        for (int i = 0; i < 2; ++i) {
            racers.emplace_back([&, i] {
                simtest::SimTestClient client(_server->baseUrl());
                ready.arrive_and_wait();
                answers[static_cast<std::size_t>(i)] = call(client);
            });
        }
        for (std::thread& racer : racers) {
            racer.join();
        }
        return answers;
    }
};

// Expected lookup answer for one seeded voucher. totalFen is the value in fen, and items is the
// number of goods lines it must list.
struct SeededVoucher {
    const char* source;
    const char* code;
    const char* templateName;
    std::int64_t totalFen;
    std::size_t items;
};

// Each source answers its own vouchers; the same code under two sources is two vouchers.
TEST_F(SimRedemptionTest, VouchersOfTheThreeSourcesAreLookedUpWithTheirGoodsAndValue) {
    start();
    const SeededVoucher seeded[] = {
        {"internal", "NB88010001", "本店早餐兑换券", 3050, 2},
        {"internal", "66668888", "本店可乐畅饮券", 700, 1},
        {"meituan", "66668888", "美团·下午茶双人套餐", 2900, 2},
        {"meituan", "MT20250001", "美团·啤酒畅饮套餐", 3900, 2},
        {"douyin", "DY30000001", "抖音·零食大礼包", 4770, 2},
    };
    for (const SeededVoucher& voucher : seeded) {
        // The trace names both source and code because the same code 66668888 appears under two
        // sources.
        SCOPED_TRACE(std::string(voucher.source) + " " + voucher.code);
        const nlohmann::json found = data(lookupVoucher(voucher.source, voucher.code));
        EXPECT_EQ(found["voucher_code"], voucher.code);
        EXPECT_EQ(found["source"], voucher.source);
        EXPECT_EQ(found["template_name"], voucher.templateName);
        EXPECT_EQ(fenOf(found["total"]), voucher.totalFen);
        ASSERT_EQ(found["items"].size(), voucher.items);
        // The line totals must add up to the voucher's value. For the meituan MT20250001 row that
        // is 3900 fen across its two items.
        std::int64_t sum = 0;
        for (const nlohmann::json& item : found["items"]) {
            EXPECT_TRUE(item["mall_product_id"].is_number_integer());
            EXPECT_FALSE(item["mall_product_name"].get<std::string>().empty());
            EXPECT_TRUE(item["quantity"].is_number_integer());
            sum += fenOf(item["total_amount"]);
        }
        EXPECT_EQ(sum, voucher.totalFen);
    }
    // A code typed in small letters is the shop's code, answered as the shop keeps it.
    EXPECT_EQ(data(lookupVoucher("meituan", " mt20250001 "))["voucher_code"], "MT20250001");
    // A Douyin code is unknown to Meituan.
    expectRefused(lookupVoucher("meituan", "DY30000001"), 200, "券码不存在，请核对后重试");
}

// Each refusal is checked on both lookup and verify with the same status and message: 422 for
// input the server rejects outright (blank code, unknown source) and 200 with a refusal for a
// well-formed code it will not honour.
TEST_F(SimRedemptionTest, UsedExpiredEarlyUnknownAndMalformedCodesAreRefusedInChinese) {
    start();
    struct Refusal {
        const char* source;
        const char* code;
        int status;
        const char* message;
    };
    const Refusal refusals[] = {
        {"meituan", "MT20250009", 200, "该券已核销"},
        {"douyin", "DY30000009", 200, "该券已过期"},
        {"internal", "NB88010009", 200, "该券未到使用时间"},
        {"internal", "NOPE0000", 200, "券码不存在，请核对后重试"},
        {"internal", "   ", 422, "请输入券码"},
        {"eleme", "NB88010001", 422, "不支持的券来源：eleme"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(std::string(refusal.source) + " " + refusal.code);
        expectRefused(lookupVoucher(refusal.source, refusal.code), refusal.status, refusal.message);
        expectRefused(verify(refusal.source, refusal.code), refusal.status, refusal.message);
    }
    // None of the refused verifications may leave a voucher-paid order behind.
    EXPECT_EQ(ordersPaidBy("voucher"), 0);
}

// The write-off is an order of the voucher's goods at its value, in the order history, and
// the voucher is used from then on; its namesake under another source is not.
TEST_F(SimRedemptionTest, WriteOffCreatesItsOrderOnceAndUsesTheVoucher) {
    start();
    const std::int64_t beerBefore = stockOf(54);
    // The code is sent in lower case; the answer carries the stored upper-case form, showing that
    // verify normalizes the code as lookup does.
    const nlohmann::json result = data(verify("meituan", "mt20250001"));
    EXPECT_EQ(result["voucher_code"], "MT20250001");
    EXPECT_EQ(result["source"], "meituan");
    EXPECT_TRUE(result["id"].is_number_integer());
    EXPECT_TRUE(result["order_id"].is_number_integer());
    EXPECT_EQ(fenOf(result["total"]), 3900);
    ASSERT_EQ(result["items"].size(), 2u);
    EXPECT_EQ(result["items"][0]["mall_product_name"], "青岛啤酒");
    EXPECT_EQ(result["items"][0]["quantity"], 4);
    const std::string number = result["order_number"];
    EXPECT_THAT(number, ::testing::StartsWith("HX"));

    // The written-off order is found in the history by matching its trade_no to the order_number
    // that verify answered with.
    const std::vector<nlohmann::json> orders = todaysOrders();
    const auto order = std::find_if(orders.begin(), orders.end(), [&](const nlohmann::json& o) {
        return o["trade_no"] == number;
    });
    ASSERT_NE(order, orders.end());
    EXPECT_EQ(fenOf((*order)["total_fee"]), 3900);
    EXPECT_EQ((*order)["status_zh"], "已完成");
    EXPECT_EQ((*order)["order_type"], "onsite");
    EXPECT_THAT((*order)["created_at"].get<std::string>(), ::testing::MatchesRegex(kDateTime));
    ASSERT_EQ((*order)["mall_order_items"].size(), 2u);
    // Product 54's stock falls by exactly the 4 units of the first voucher line, so the write-off
    // also takes the goods out of stock.
    EXPECT_EQ(stockOf(54), beerBefore - 4);

    expectRefused(verify("meituan", "MT20250001"), 200, "该券已核销");
    expectRefused(lookupVoucher("meituan", "MT20250001"), 200, "该券已核销");
    // Both refusals above wrote nothing, so there is still exactly one voucher order.
    EXPECT_EQ(ordersPaidBy("voucher"), 1);

    data(verify("meituan", "66668888"));
    // Writing off the meituan 66668888 leaves the internal voucher of the same code looking up as
    // before, under its own template.
    EXPECT_EQ(data(lookupVoucher("internal", "66668888"))["template_name"], "本店可乐畅饮券");
}

// A repeat under the same key answers the first write-off again and writes nothing.
TEST_F(SimRedemptionTest, RepeatUnderTheSameKeyAnswersTheFirstWriteOff) {
    start();
    const nlohmann::json first = data(verify("douyin", "DY30000002", "key-dy-2"));
    // The repeat under the same key must equal the first answer field for field, order id and
    // number included, and write no second order. A new key for the same voucher is refused as
    // already used.
    const nlohmann::json again = data(verify("douyin", "DY30000002", "key-dy-2"));
    EXPECT_EQ(again, first);
    EXPECT_EQ(ordersPaidBy("voucher"), 1);
    expectRefused(verify("douyin", "DY30000002", "key-dy-3"), 200, "该券已核销");
}

// Two terminals writing off the same voucher or card at once: one order, one refusal.
TEST_F(SimRedemptionTest, TwoTerminalsRacingForOneVoucherOrCardWriteItOffOnce) {
    start();
    // The token is copied into a local so that the racing lambdas post with a plain string through
    // their own clients.
    const std::string token = _token;
    const std::string vouchers[] = {"MT20250002", "MT20250003"};
    for (const std::string& code : vouchers) {
        SCOPED_TRACE(code);
        const std::vector<Answer> answers = race([&](simtest::SimTestClient& client) {
            return client.post(kVerify,
                               nlohmann::json{{"voucher_code", code}, {"source", "meituan"}}.dump(),
                               token);
        });
        int written = 0;
        for (const Answer& answer : answers) {
            // A missing "code" reads as -1, so only an explicit 0 counts as a write-off. Every
            // other answer must be the already-used refusal.
            if (answer.body.value("code", -1) == 0) {
                ++written;
                EXPECT_EQ(answer.body["data"]["voucher_code"], code);
            } else {
                expectRefused(answer, 200, "该券已核销");
            }
        }
        EXPECT_EQ(written, 1);
    }
    // Two vouchers, each won once, make exactly two voucher orders.
    EXPECT_EQ(ordersPaidBy("voucher"), 2);

    // The same race runs on one card. The winner reports the card as used, and only one gift_card
    // order is written.
    const std::vector<Answer> cards = race([&](simtest::SimTestClient& client) {
        return client.post(kWriteOff, nlohmann::json{{"card_no", "GC80000007"}}.dump(), token);
    });
    int written = 0;
    for (const Answer& answer : cards) {
        if (answer.body.value("code", -1) == 0) {
            ++written;
            EXPECT_EQ(answer.body["data"]["status"], "used");
        } else {
            expectRefused(answer, 200, "该礼品卡已核销");
        }
    }
    EXPECT_EQ(written, 1);
    EXPECT_EQ(ordersPaidBy("gift_card"), 1);
}

// Expected lookup fields of one seeded card. begin_at is always expected as a string, so validity
// decides only whether end_at is present, and usedAt whether used_at is.
struct SeededCard {
    const char* cardNo;
    const char* status;
    const char* statusZh;
    bool named;
    bool validity;  // both ends present
    bool usedAt;
    std::size_t items;
};

TEST_F(SimRedemptionTest, GiftCardsShowTheirStateDatesAndMaterials) {
    start();
    const SeededCard seeded[] = {
        {"GC80000001", "effective", "可使用", true, true, false, 2},
        {"GC80000002", "effective", "可使用", false, false, false, 1},
        {"GC80000003", "used", "已核销", true, true, true, 1},
        {"GC80000004", "expired", "已过期", true, true, false, 1},
        {"GC80000005", "not_started", "未生效", true, true, false, 1},
        {"GC80000006", "effective", "可使用", true, true, false, 0},
    };
    for (const SeededCard& card : seeded) {
        SCOPED_TRACE(card.cardNo);
        const nlohmann::json found = data(lookupCard(card.cardNo));
        EXPECT_EQ(found["card_no"], card.cardNo);
        EXPECT_EQ(found["status"], card.status);
        EXPECT_EQ(found["status_zh"], card.statusZh);
        // An unnamed card must answer with a non-string template_name rather than an empty string.
        EXPECT_EQ(found["template_name"].is_string(), card.named);
        EXPECT_TRUE(found["begin_at"].is_string());
        EXPECT_EQ(found["end_at"].is_string(), card.validity);
        EXPECT_EQ(found["used_at"].is_string(), card.usedAt);
        EXPECT_TRUE(found["id"].is_number_integer());
        EXPECT_TRUE(found["off_need_code"].is_boolean());
        // GC80000006 expects zero items, so a card with no materials is still looked up; each
        // listed item needs a positive quantity.
        ASSERT_EQ(found["items"].size(), card.items);
        for (const nlohmann::json& item : found["items"]) {
            EXPECT_TRUE(item["material_id"].is_number_integer());
            EXPECT_GT(item["quantity"].get<int>(), 0);
        }
    }
    expectRefused(lookupCard("GC00000000"), 200, "礼品卡不存在，请核对卡号");
    // An unknown card is a 200 refusal; an empty number is rejected as input with 422.
    expectRefused(lookupCard(""), 422, "请输入卡号");
}

TEST_F(SimRedemptionTest, GiftCardWriteOffUsesTheCardOnceAndOnlyAValidOne) {
    start();
    // The card number is sent in lower case and answered in the stored upper-case form.
    const nlohmann::json after = data(writeOff("gc80000001"));
    EXPECT_EQ(after["card_no"], "GC80000001");
    EXPECT_EQ(after["status"], "used");
    EXPECT_EQ(after["status_zh"], "已核销");
    EXPECT_THAT(after["used_at"].get<std::string>(), ::testing::MatchesRegex(kDateTime));
    // The order it placed, named in the answer and in every later lookup.
    EXPECT_THAT(after["order_number"].get<std::string>(), ::testing::StartsWith("LP"));
    EXPECT_EQ(data(lookupCard("GC80000001"))["order_number"], after["order_number"]);
    // Only a written-off card carries an order_number; an effective card that has not been used
    // answers null.
    EXPECT_TRUE(data(lookupCard("GC80000002"))["order_number"].is_null());
    EXPECT_EQ(data(lookupCard("GC80000001"))["status"], "used");
    expectRefused(writeOff("GC80000001"), 200, "该礼品卡已核销");
    // Expired, not started, seeded as used and unknown cards are each refused, and none of them
    // adds a gift_card order.
    expectRefused(writeOff("GC80000004"), 200, "该礼品卡已过期");
    expectRefused(writeOff("GC80000005"), 200, "该礼品卡未生效");
    expectRefused(writeOff("GC80000003"), 200, "该礼品卡已核销");
    expectRefused(writeOff("GC00000000"), 200, "礼品卡不存在，请核对卡号");
    EXPECT_EQ(ordersPaidBy("gift_card"), 1);
    // The goods went out as an order of nothing: the card was paid for when it was sold.
    const std::vector<nlohmann::json> orders = todaysOrders();
    const auto order = std::find_if(orders.begin(), orders.end(), [](const nlohmann::json& o) {
        // rfind with position 0 is a prefix test, so this picks the first of today's orders whose
        // trade_no starts with "LP".
        return o["trade_no"].get<std::string>().rfind("LP", 0) == 0;
    });
    ASSERT_NE(order, orders.end());
    // The order is worth 0 yet lists both materials of GC80000001.
    EXPECT_EQ(fenOf((*order)["total_fee"]), 0);
    EXPECT_EQ((*order)["mall_order_items"].size(), 2u);
}

}  // namespace
