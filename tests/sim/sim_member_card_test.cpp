/*
 * Sells member cards at the till through the stored-value fixture, and checks each payment method.
 * Cash and balance settle at once, QR payments wait for settle(), and payment-code sales are
 * polled until decided. The tests check how each sale moves the member's level and end date:
 * renewing extends it, while an expired or different level restarts from today. Cancelling,
 * validation refusals, idempotency keys and shop scoping are also covered. A plain test checks
 * SimStoredValue::addMonths, the calendar-month arithmetic behind those end dates, and the
 * yearLater helper computes the one-year dates the tests expect.
 */
#include "sim_stored_value_fixture.h"

#include "sim_clock.h"
#include "sim_stored_value.h"

#include <gmock/gmock.h>

namespace {

using simtest::Answer;
using simtest::kMall;
using simtest::SimStoredValueTest;
using ::testing::StartsWith;

// Seeded levels of shop 1 (see the README).
constexpr std::int64_t kSilverCard = 1;   // 银卡会员 ¥99.00, 12 months
constexpr std::int64_t kGoldCard = 2;     // 金卡会员 ¥299.00, 12 months
constexpr std::int64_t kDiamondCard = 3;  // 钻石会员 ¥999.00, never ends
constexpr std::int64_t kTrialCard = 4;    // 体验卡 ¥1.10, 1 month

// "YYYY-MM-DD…" a year later; a 29 February becomes the 28th.
std::string yearLater(const std::string& dateTime) {
    // Only the first four characters are read as the year, and the rest is kept as is. For
    // example, "2024-02-29 08:00:00" first becomes "2025-02-29 08:00:00".
    std::string later = std::to_string(std::stoi(dateTime.substr(0, 4)) + 1) + dateTime.substr(4);
    // Characters 5–9 are "MM-DD". A 29 February in the next year is moved to the 28th, so the
    // example above ends as "2025-02-28 08:00:00".
    if (later.substr(5, 5) == "02-29") {
        later.replace(8, 2, "28");
    }
    return later;
}

class SimMemberCardTest : public SimStoredValueTest {
protected:
    SimMemberCardTest() { _tillOpenAtStart = true; }

    // Sells a level to an existing member by id. auth_code is only sent when given, so an empty
    // string yields a body without it.
    nlohmann::json cardFor(std::int64_t memberId, std::int64_t levelId, const std::string& method,
                           const std::string& authCode = {}) {
        nlohmann::json body = {{"mall_member_level_id", levelId},
                               {"pay_method", method},
                               {"user_weixin_id", memberId}};
        if (!authCode.empty()) {
            body["auth_code"] = authCode;
        }
        return sellCard(body);
    }

    // A new customer of that phone with exactly that balance, paid in cash at the counter.
    std::int64_t customerWithBalance(const std::string& phone, double yuan) {
        const nlohmann::json sale =
            recharge({{"pay_method", "cash"}, {"amount", yuan}, {"phone", phone}});
        EXPECT_EQ(sale["status"], "success");
        return sale["user_weixin_id"].get<std::int64_t>();
    }
};

TEST_F(SimMemberCardTest, LevelsOfTheCurrentShopInTheirOrder) {
    start();
    const nlohmann::json levels = data(get(kMall + "/pos/member_card_levels"))["list"];
    ASSERT_EQ(levels.size(), 4U) << levels.dump();
    struct Level {
        std::int64_t id;
        std::string name;
        std::int64_t priceFen;
        std::int64_t months;
    };
    // Prices are in fen. A months value of 0 is the level that never ends.
    const Level expected[] = {{kSilverCard, "银卡会员", 9900, 12},
                              {kGoldCard, "金卡会员", 29900, 12},
                              {kDiamondCard, "钻石会员", 99900, 0},
                              {kTrialCard, "体验卡", 110, 1}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(levels[i]["id"], expected[i].id);
        EXPECT_EQ(levels[i]["name"], expected[i].name);
        EXPECT_EQ(fenOf(levels[i]["price"]), expected[i].priceFen);
        // The months must come back as a JSON integer, not as a float or a string.
        EXPECT_TRUE(levels[i]["expiry_months"].is_number_integer());
        EXPECT_EQ(levels[i]["expiry_months"], expected[i].months);
    }
    // After switching, only shop 2's single level is listed, and level ids are not shared across
    // shops.
    switchShop(2);
    const nlohmann::json community = data(get(kMall + "/pos/member_card_levels"))["list"];
    ASSERT_EQ(community.size(), 1U);
    EXPECT_EQ(community[0]["id"], 11);
    EXPECT_EQ(fenOf(community[0]["price"]), 8800);
    // Another shop's level is not for sale here.
    expectRefused(post(kCards, {{"mall_member_level_id", kSilverCard},
                                {"pay_method", "cash"},
                                {"user_weixin_id", 7}}),
                  200, "会员卡等级不存在");
}

TEST_F(SimMemberCardTest, CashCardForANewPhoneMakesAnActiveMember) {
    start();
    const std::string phone = "13712340001";
    const nlohmann::json sale = sellCard({{"mall_member_level_id", kSilverCard},
                                          {"pay_method", "cash"},
                                          {"phone", phone},
                                          {"name", "吴敏"}});
    // Cash settles inside the sale itself, so the card is already active in the answer.
    EXPECT_EQ(sale["status"], "success");
    EXPECT_TRUE(sale["member_order_id"].is_number_integer());
    EXPECT_TRUE(sale["pay_record_id"].is_number_integer());
    EXPECT_EQ(fenOf(sale["amount"]), 9900);
    EXPECT_EQ(sale["pay_method"], "cash");
    EXPECT_EQ(sale["user_name"], "吴敏");
    EXPECT_EQ(sale["phone"], phone);
    EXPECT_EQ(sale["level_name"], "银卡会员");
    // The full timestamp is kept, so the search below can be compared with it exactly, while only
    // the date part is checked against today.
    const std::string endAt = sale["member_end_at"];
    EXPECT_EQ(endAt.substr(0, 10), yearLater(sim::SimClock::today()));

    const nlohmann::json found = search(phone);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0]["id"], sale["user_weixin_id"]);
    EXPECT_EQ(found[0]["mall_member_level_name"], "银卡会员");
    EXPECT_EQ(found[0]["mall_member_level_id"], kSilverCard);
    EXPECT_EQ(found[0]["mall_member_end_at"], endAt);
    EXPECT_EQ(found[0]["is_active_member"], true);
}

TEST_F(SimMemberCardTest, QrCardForANewPhoneTakesEffectWhenSettled) {
    start();
    const std::string phone = "13712340002";
    const nlohmann::json sale = sellCard(
        {{"mall_member_level_id", kGoldCard}, {"pay_method", "wxpay_native"}, {"phone", phone}});
    // A QR sale stays pending. The member record exists at once, but has no level until payment.
    EXPECT_EQ(sale["status"], "pending");
    EXPECT_EQ(sale["member_end_at"], "");
    // No name was sent, so the phone number stands in as the user name.
    EXPECT_EQ(sale["user_name"], phone);
    EXPECT_THAT(sale["qr_image"].get<std::string>(), StartsWith("data:image/png;base64,"));
    EXPECT_THAT(sale["code_url"].get<std::string>(), StartsWith("weixin://wxpay/bizpayurl?pr="));
    ASSERT_EQ(search(phone).size(), 1U);
    EXPECT_EQ(search(phone)[0]["mall_member_level_name"], "");

    // settle() completes the QR payment for that member order. Only after this do the status and
    // the member carry the level.
    data(settle(sale["member_order_id"]));
    const nlohmann::json paid = cardStatus(sale);
    EXPECT_EQ(paid["status"], "success");
    EXPECT_EQ(paid["level_name"], "金卡会员");
    EXPECT_EQ(paid["member_end_at"].get<std::string>().substr(0, 10),
              yearLater(sim::SimClock::today()));
    const nlohmann::json found = search(phone);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0]["mall_member_level_name"], "金卡会员");
    EXPECT_EQ(found[0]["mall_member_end_at"], paid["member_end_at"]);
    // Read again, it stays as it was booked.
    EXPECT_EQ(cardStatus(sale)["member_end_at"], paid["member_end_at"]);
}

// Balances are compared in fen: ¥1.10 pays a ¥1.10 card, ¥1.09 does not.
TEST_F(SimMemberCardTest, BalancePaysExactlyEnoughAndIsRefusedWhenShort) {
    start();
    // 1.1 yuan is 110 fen, exactly the trial card's price, so the balance ends at zero.
    const std::int64_t enough = customerWithBalance("13712340003", 1.1);
    const nlohmann::json paid = cardFor(enough, kTrialCard, "moneybag");
    EXPECT_EQ(paid["status"], "success");
    EXPECT_EQ(paid["pay_method"], "moneybag");
    EXPECT_EQ(balanceFen(enough), 0);
    EXPECT_EQ(member(enough)["mall_member_level_name"], "体验卡");

    // 109 fen is one short. The refusal leaves the balance untouched and grants no level.
    const std::int64_t short_ = customerWithBalance("13712340004", 1.09);
    expectRefused(post(kCards, {{"mall_member_level_id", kTrialCard},
                                {"pay_method", "moneybag"},
                                {"user_weixin_id", short_}}),
                  200, "会员余额不足");
    EXPECT_EQ(balanceFen(short_), 109);
    EXPECT_EQ(member(short_)["mall_member_level_name"], "");

    expectRefused(post(kCards, {{"mall_member_level_id", kTrialCard},
                                {"pay_method", "moneybag"},
                                {"user_weixin_id", kNotMall}}),
                  200, "该顾客不是商城会员，不能使用余额支付");
    // A new customer has no balance yet, and the refused sale leaves no member behind.
    expectRefused(post(kCards, {{"mall_member_level_id", kTrialCard},
                                {"pay_method", "moneybag"},
                                {"phone", "13712340005"}}),
                  200, "会员余额不足");
    EXPECT_EQ(search("13712340005").size(), 0U);
}

TEST_F(SimMemberCardTest, RenewingARunningLevelExtendsItsEndOtherwiseItStartsNow) {
    start();
    const std::string today = sim::SimClock::today();
    // kSilver's card is still running, so renewing extends from its current end, not from today.
    const std::string silverEnd = member(kSilver)["mall_member_end_at"];
    ASSERT_GT(silverEnd, today);
    const nlohmann::json renewed = cardFor(kSilver, kSilverCard, "cash");
    EXPECT_EQ(renewed["member_end_at"], yearLater(silverEnd));
    EXPECT_EQ(member(kSilver)["mall_member_end_at"], yearLater(silverEnd));

    // An expired card of the same level starts again from now.
    const nlohmann::json restarted = cardFor(kExpired, kSilverCard, "cash");
    EXPECT_EQ(restarted["member_end_at"].get<std::string>().substr(0, 10), yearLater(today));
    EXPECT_EQ(member(kExpired)["is_active_member"], true);

    // Another level replaces the card from now.
    const nlohmann::json upgraded = cardFor(kSilver, kGoldCard, "cash");
    EXPECT_EQ(upgraded["level_name"], "金卡会员");
    EXPECT_EQ(upgraded["member_end_at"].get<std::string>().substr(0, 10), yearLater(today));
    EXPECT_EQ(member(kSilver)["mall_member_level_name"], "金卡会员");

    // A level without months never ends.
    const nlohmann::json lifelong = cardFor(kGold, kDiamondCard, "cash");
    // A zero-month level gets this fixed end date.
    EXPECT_EQ(lifelong["member_end_at"], "2099-12-31 23:59:59");
    EXPECT_EQ(member(kGold)["is_active_member"], true);
}

TEST_F(SimMemberCardTest, PaymentCodesDecideTheCardOnce) {
    sim::SimOptions quick = options();
    // A short delay keeps the payment-code sale in user_paying long enough to be seen before
    // polling decides it.
    quick.scanPayDelay = std::chrono::milliseconds(150);
    start(quick);
    const std::string silverEnd = member(kSilver)["mall_member_end_at"];
    // With this code the sale first answers user_paying, and the member's end date does not move
    // until the payment is decided.
    const nlohmann::json paying = cardFor(kSilver, kSilverCard, "wxpay_codepay", code("13"));
    EXPECT_EQ(paying["status"], "user_paying");
    EXPECT_EQ(member(kSilver)["mall_member_end_at"], silverEnd);
    const nlohmann::json paid = pollWhileWaiting([&] { return cardStatus(paying); });
    EXPECT_EQ(paid["status"], "success");
    // Reading the decided status again does not extend the card again.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cardStatus(paying)["member_end_at"], yearLater(silverEnd));
    }
    // Extended by one year, not by one per reading.
    EXPECT_EQ(member(kSilver)["mall_member_end_at"], yearLater(silverEnd));

    // With this code the payment ends as failed, and the member keeps the silver level.
    const nlohmann::json cancelled = cardFor(kSilver, kGoldCard, "wxpay_codepay", code("14"));
    const nlohmann::json failed = pollWhileWaiting([&] { return cardStatus(cancelled); });
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["message"], "顾客取消了支付");
    EXPECT_EQ(failed["member_end_at"], "");
    EXPECT_EQ(member(kSilver)["mall_member_level_name"], "银卡会员");

    // This code is refused at once, with a 200 answer carrying a refusal.
    expectRefused(post(kCards, {{"mall_member_level_id", kGoldCard},
                                {"pay_method", "wxpay_codepay"},
                                {"user_weixin_id", kSilver},
                                {"auth_code", code("15")}}),
                  200, "付款码已过期，请让顾客刷新付款码后重试");
    // A payment-code sale without auth_code fails validation with 422.
    expectRefused(post(kCards, {{"mall_member_level_id", kGoldCard},
                                {"pay_method", "wxpay_codepay"},
                                {"user_weixin_id", kSilver}}),
                  422, "请扫顾客的微信付款码");
}

TEST_F(SimMemberCardTest, CancelClosesAWaitingCardAndAnswersAPaidOneAsPaid) {
    start();
    // An Alipay sale is pending with a QR link until it is settled or cancelled.
    const nlohmann::json shown = cardFor(kNoName, kGoldCard, "alipay");
    EXPECT_EQ(shown["status"], "pending");
    EXPECT_THAT(shown["code_url"].get<std::string>(), StartsWith("https://qr.alipay.com/sim"));
    const nlohmann::json cancelled =
        data(post(kCards + "/cancel", {{"pay_record_id", shown["pay_record_id"]}}));
    EXPECT_EQ(cancelled["status"], "failed");
    EXPECT_EQ(cancelled["message"], "已撤销这笔收款");
    // Once cancelled, the order has no waiting payment left to settle.
    expectRefused(settle(shown["member_order_id"]), 200, "这笔订单没有待支付的收款码");
    EXPECT_EQ(cardStatus(shown)["status"], "failed");
    EXPECT_EQ(member(kNoName)["mall_member_level_name"], "");

    const nlohmann::json paid = cardFor(kNoName, kTrialCard, "cash");
    // Cancelling a payment that was already made changes nothing. It answers success with the
    // card's end date, and the level stays.
    const nlohmann::json late =
        data(post(kCards + "/cancel", {{"pay_record_id", paid["pay_record_id"]}}));
    EXPECT_EQ(late["status"], "success");
    EXPECT_EQ(late["member_end_at"], paid["member_end_at"]);
    EXPECT_EQ(member(kNoName)["mall_member_level_name"], "体验卡");

    expectRefused(post(kCards + "/cancel", nlohmann::json::object()), 422,
                  "收款单编号缺失或格式错误");
    expectRefused(get(kCards + "/status"), 422, "收款单编号缺失或格式错误");
    // A recharge's payment is no card's.
    const nlohmann::json topUp =
        recharge({{"pay_method", "cash"}, {"amount", 5}, {"user_weixin_id", kNoName}});
    expectRefused(get(kCards + "/status?pay_record_id=" + topUp["pay_record_id"].dump()), 200,
                  "收款记录不存在");
}

TEST_F(SimMemberCardTest, BodyRefusals) {
    start();
    struct Case {
        nlohmann::json body;
        int status;
        std::string message;
    };
    // A string level id counts as missing. Format errors answer 422, while an unknown level or
    // member is refused inside a 200 answer.
    const Case cases[] = {
        {{{"pay_method", "cash"}, {"user_weixin_id", kGold}}, 422, "请选择会员卡等级"},
        {{{"mall_member_level_id", "1"}, {"pay_method", "cash"}, {"user_weixin_id", kGold}},
         422,
         "请选择会员卡等级"},
        {{{"mall_member_level_id", kSilverCard}, {"user_weixin_id", kGold}}, 422, "请选择收款方式"},
        {{{"mall_member_level_id", kSilverCard}, {"pay_method", "card"}, {"user_weixin_id", kGold}},
         422,
         "不支持的收款方式"},
        {{{"mall_member_level_id", kSilverCard}, {"pay_method", "cash"}}, 422, "请填写会员手机号"},
        {{{"mall_member_level_id", kSilverCard}, {"pay_method", "cash"}, {"phone", "23800000001"}},
         422,
         "请填写正确的 11 位手机号"},
        {{{"mall_member_level_id", 99}, {"pay_method", "cash"}, {"user_weixin_id", kGold}},
         200,
         "会员卡等级不存在"},
        {{{"mall_member_level_id", kSilverCard}, {"pay_method", "cash"}, {"user_weixin_id", 999}},
         200,
         "会员不存在"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        expectRefused(post(kCards, c.body), c.status, c.message);
    }
    // None of the refused bodies touched kGold's existing level.
    EXPECT_EQ(member(kGold)["mall_member_level_name"], "金卡会员");
}

TEST_F(SimMemberCardTest, ARepeatedIdempotencyKeySellsOnce) {
    start();
    const nlohmann::json body = {{"mall_member_level_id", kTrialCard},
                                 {"pay_method", "moneybag"},
                                 {"user_weixin_id", kNoName}};
    const nlohmann::json first = sellCard(body, "card-51e2");
    // The same key returns the first sale and does not sell again. Balance 2000 − 110 = 1890 fen
    // proves it was charged once.
    const nlohmann::json repeat = sellCard(body, "card-51e2");
    EXPECT_EQ(repeat["member_order_id"], first["member_order_id"]);
    EXPECT_EQ(repeat["member_end_at"], first["member_end_at"]);
    EXPECT_EQ(balanceFen(kNoName), 2000 - 110);

    // A refusal is kept too: the key answers it again even once the balance would do.
    const std::int64_t poor = customerWithBalance("13712340006", 1);
    const nlohmann::json poorBody = {
        {"mall_member_level_id", kTrialCard}, {"pay_method", "moneybag"}, {"user_weixin_id", poor}};
    // The refusal is stored under the key. After a 5 yuan top-up the balance is 100 + 500 = 600
    // fen, enough for the card, yet the key still answers with the stored refusal and charges
    // nothing.
    expectRefused(postKeyed(kCards, poorBody, "card-poor"), 200, "会员余额不足");
    recharge({{"pay_method", "cash"}, {"amount", 5}, {"user_weixin_id", poor}});
    expectRefused(postKeyed(kCards, poorBody, "card-poor"), 200, "会员余额不足");
    EXPECT_EQ(balanceFen(poor), 600);
}

TEST(SimStoredValueMonths, CalendarMonthsKeepTheDayWhereTheMonthHasIt) {
    struct Case {
        const char* from;
        int months;
        const char* to;
    };
    // The day is kept where the target month has it, and otherwise clamped to that month's last
    // day. For example, 2025-08-31 plus 25 months would be 2027-09-31, so it becomes 2027-09-30.
    const Case cases[] = {
        {"2025-03-07 10:20:30", 12, "2026-03-07 10:20:30"},
        {"2025-01-31 23:59:59", 1, "2025-02-28 23:59:59"},
        {"2024-01-31 08:00:00", 1, "2024-02-29 08:00:00"},
        {"2024-02-29 08:00:00", 12, "2025-02-28 08:00:00"},
        {"2025-11-30 00:00:00", 3, "2026-02-28 00:00:00"},
        {"2025-12-15 12:00:00", 1, "2026-01-15 12:00:00"},
        {"2025-08-31 12:00:00", 25, "2027-09-30 12:00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sim::SimStoredValue::addMonths(c.from, c.months), c.to) << c.from;
    }
}

}  // namespace
