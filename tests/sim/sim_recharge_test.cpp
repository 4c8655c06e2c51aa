/*
 * Checks member recharges in the simulated merchant service through the stored-value fixture: plan
 * listing and limits, cash, payment-code and merchant-QR collection, status polling, settle,
 * cancel, idempotency keys, permissions and schema upgrade. A test may change the data file or
 * options before calling start(), then posts recharge bodies and checks both the answer and the
 * member's balance read back in fen. The silver member starts at 3000 fen and plan 2 adds 10000
 * plus a 1000 bonus, so most paid paths end at 14000 and a second one at 25000. Refusals are
 * checked to leave the balance unchanged.
 */
#include "sim_stored_value_fixture.h"

#include "sim_schema.h"

#include <latch>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

namespace {

using simtest::Answer;
using simtest::kMall;
using simtest::SimStoredValueTest;
using ::testing::StartsWith;

// The constructor runs before each test body, so every test here starts with the till open unless
// it clears the flag before start(), as the shift test does.
class SimRechargeTest : public SimStoredValueTest {
protected:
    SimRechargeTest() { _tillOpenAtStart = true; }

    // Plan 2 of shop 1: ¥100 with ¥10 given on top.
    nlohmann::json planOfHundred(std::int64_t memberId, const std::string& method,
                                 const std::string& authCode = {}) {
        // The auth code is added only when given, so cash and QR recharges send no auth_code key,
        // and a payment-code recharge carries the scanned code.
        nlohmann::json body = {
            {"pay_method", method}, {"mall_recharge_plan_id", 2}, {"user_weixin_id", memberId}};
        if (!authCode.empty()) {
            body["auth_code"] = authCode;
        }
        return recharge(body);
    }
};

TEST_F(SimRechargeTest, PlansCarryTheirBonusTitleAndTheShopsLimits) {
    start();
    const nlohmann::json plans = data(get(kMall + "/pos/recharge_plans"));
    // ASSERT stops the test here, because the loop below indexes four entries.
    ASSERT_EQ(plans["list"].size(), 4U) << plans.dump();
    const nlohmann::json expected[] = {
        {{"id", 1}, {"amount", 50}, {"bonus", 0}, {"title", ""}},
        {{"id", 2}, {"amount", 100}, {"bonus", 10}, {"title", "充100送10"}},
        {{"id", 3}, {"amount", 500}, {"bonus", 60}, {"title", "充500送60"}},
        {{"id", 4}, {"amount", 1000}, {"bonus", 150}, {"title", "充1000送150，多充多送"}},
    };
    // Plans come back in id order. The table holds whole yuan and the check is in fen, so plan 2's
    // 100 becomes 10000.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const nlohmann::json& plan = plans["list"][i];
        // The id must be a JSON integer; a number sent as a string would fail here.
        EXPECT_TRUE(plan["id"].is_number_integer());
        EXPECT_EQ(plan["id"], expected[i]["id"]);
        EXPECT_EQ(fenOf(plan["amount"]), expected[i]["amount"].get<std::int64_t>() * 100);
        EXPECT_EQ(fenOf(plan["bonus"]), expected[i]["bonus"].get<std::int64_t>() * 100);
        EXPECT_EQ(plan["title"], expected[i]["title"]);
    }
    // The limits for shop 1 are 1 fen to 5000000 fen, that is 0.01 to 50000 yuan.
    EXPECT_EQ(fenOf(plans["free_amount"]["min"]), 1);
    EXPECT_EQ(fenOf(plans["free_amount"]["max"]), 5000000);

    // Shop 2 lists only its own plan 11 and has a higher maximum of 10000000 fen.
    switchShop(2);
    const nlohmann::json community = data(get(kMall + "/pos/recharge_plans"));
    ASSERT_EQ(community["list"].size(), 1U);
    EXPECT_EQ(community["list"][0]["id"], 11);
    EXPECT_EQ(fenOf(community["free_amount"]["min"]), 1);
    EXPECT_EQ(fenOf(community["free_amount"]["max"]), 10000000);
}

TEST_F(SimRechargeTest, CashRaisesTheBalanceByAmountAndBonusOnce) {
    start();
    // ASSERT, because every expected balance below is built on this starting 3000.
    ASSERT_EQ(balanceFen(kSilver), 3000);
    const nlohmann::json sale = planOfHundred(kSilver, "cash");
    EXPECT_EQ(sale["status"], "success");
    EXPECT_TRUE(sale["recharge_order_id"].is_number_integer());
    EXPECT_TRUE(sale["pay_record_id"].is_number_integer());
    EXPECT_EQ(fenOf(sale["amount"]), 10000);
    EXPECT_EQ(fenOf(sale["bonus"]), 1000);
    EXPECT_EQ(fenOf(sale["total_amount"]), 11000);
    // 3000 + 10000 + 1000 = 14000.
    EXPECT_EQ(fenOf(sale["balance_after"]), 14000);
    EXPECT_EQ(sale["user_name"], "李娜");
    EXPECT_EQ(sale["pay_method"], "cash");
    EXPECT_THAT(sale["out_trade_no"].get<std::string>(), StartsWith("PR"));
    EXPECT_FALSE(sale.contains("qr_image"));
    EXPECT_EQ(balanceFen(kSilver), 14000);

    // Reading the outcome again moves nothing.
    for (int i = 0; i < 3; ++i) {
        // The status is read three times; a read that booked the recharge would raise the balance
        // each time.
        const nlohmann::json status = rechargeStatus(sale);
        EXPECT_EQ(status["status"], "success");
        EXPECT_EQ(fenOf(status["balance_after"]), 14000);
    }
    EXPECT_EQ(balanceFen(kSilver), 14000);

    // A typed amount has no bonus.
    const nlohmann::json typed =
        recharge({{"pay_method", "cash"}, {"amount", 12.34}, {"user_weixin_id", kSilver}});
    EXPECT_EQ(fenOf(typed["bonus"]), 0);
    EXPECT_EQ(fenOf(typed["total_amount"]), 1234);
    EXPECT_EQ(fenOf(typed["balance_after"]), 15234);
    EXPECT_TRUE(typed["mall_recharge_plan_id"].is_null());
    EXPECT_EQ(balanceFen(kSilver), 15234);
}

// Amounts are compared in fen with the shop's limits (raised here so the minimum shows).
TEST_F(SimRechargeTest, TypedAmountsAreCheckedInFenAgainstTheLimits) {
    // editFile changes the data file before start(). A 1000 fen minimum is 10 yuan, so 9.99 is
    // refused.
    editFile([](sim::SimConnection& db) {
        db.run("UPDATE recharge_limits SET min_fen = 1000 WHERE shop_id = 1");
    });
    start();
    struct Case {
        nlohmann::json body;  // beside pay_method and the member
        int status;           // 0: sold
        std::string message;
    };
    // Sub-fen amounts, a string amount, no choice and both choices are malformed (422). Amounts
    // out of limits and unknown plans are answered 200 with a message; plan 11 belongs to shop 2.
    // The last three are sold at or just inside the limits.
    const Case cases[] = {
        {{{"amount", 0.001}}, 422, "请输入正确的金额"},
        {{{"amount", 10.005}}, 422, "请输入正确的金额"},
        {{{"amount", 0}}, 422, "充值金额要大于 0"},
        {{{"amount", -5}}, 422, "充值金额要大于 0"},
        {{{"amount", "20"}}, 422, "请输入正确的金额"},
        {nlohmann::json::object(), 422, "请选择档位或输入充值金额"},
        {{{"amount", 20}, {"mall_recharge_plan_id", 1}}, 422, "充值档位和自由金额只能选一个"},
        {{{"amount", 9.99}}, 200, "最低充值 10.00 元"},
        {{{"amount", 50000.01}}, 200, "单笔最高充值 50000.00 元"},
        {{{"amount", 100000}}, 200, "单笔最高充值 50000.00 元"},
        {{{"mall_recharge_plan_id", 11}}, 200, "充值档位不存在"},  // shop 2's
        {{{"mall_recharge_plan_id", 99}}, 200, "充值档位不存在"},
        {{{"amount", 10}}, 0, ""},
        {{{"amount", 50000}}, 0, ""},
        {{{"amount", 10.01}}, 0, ""},
    };
    // The expected balance grows only by sold cases, and it is checked after each case, so any
    // refusal that moved money fails at once.
    std::int64_t expectedFen = balanceFen(kGold);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        nlohmann::json body = c.body;
        body["pay_method"] = "cash";
        body["user_weixin_id"] = kGold;
        const Answer answer = post(kRecharges, body);
        if (c.status == 0) {
            const nlohmann::json sale = data(answer);
            // llround rather than a cast, because the double product of yuan and 100 can fall just
            // short of the whole fen.
            EXPECT_EQ(fenOf(sale["amount"]), std::llround(c.body["amount"].get<double>() * 100));
            expectedFen += fenOf(sale["amount"]);
        } else {
            expectRefused(answer, c.status, c.message);
        }
        EXPECT_EQ(balanceFen(kGold), expectedFen);
    }
}

TEST_F(SimRechargeTest, BodyRefusals) {
    start();
    struct Case {
        nlohmann::json body;
        int status;
        std::string message;
    };
    // Only the two member-not-found cases come back as 200 with a message: an unknown id and shop
    // 2's id 7. A missing or unknown pay method, a blank payment code, no member, a blank phone,
    // and a phone that is not 11 digits are all refused with 422.
    const Case cases[] = {
        {{{"mall_recharge_plan_id", 1}, {"user_weixin_id", kGold}}, 422, "请选择收款方式"},
        {{{"pay_method", "moneybag"}, {"mall_recharge_plan_id", 1}, {"user_weixin_id", kGold}},
         422,
         "不支持的收款方式"},
        {{{"pay_method", "wepay"}, {"mall_recharge_plan_id", 1}, {"user_weixin_id", kGold}},
         422,
         "不支持的收款方式"},
        {{{"pay_method", "wxpay_codepay"}, {"mall_recharge_plan_id", 1}, {"user_weixin_id", kGold}},
         422,
         "请扫顾客的微信付款码"},
        {{{"pay_method", "wxpay_codepay"},
          {"mall_recharge_plan_id", 1},
          {"user_weixin_id", kGold},
          {"auth_code", "  "}},
         422,
         "请扫顾客的微信付款码"},
        {{{"pay_method", "cash"}, {"mall_recharge_plan_id", 1}}, 422, "请填写会员手机号"},
        {{{"pay_method", "cash"}, {"mall_recharge_plan_id", 1}, {"phone", " "}},
         422,
         "请填写会员手机号"},
        {{{"pay_method", "cash"}, {"mall_recharge_plan_id", 1}, {"phone", "1380000000"}},
         422,
         "请填写正确的 11 位手机号"},
        {{{"pay_method", "cash"}, {"mall_recharge_plan_id", 1}, {"phone", "1380000000a"}},
         422,
         "请填写正确的 11 位手机号"},
        {{{"pay_method", "cash"}, {"mall_recharge_plan_id", 1}, {"user_weixin_id", 999}},
         200,
         "会员不存在"},
        {{{"pay_method", "cash"}, {"mall_recharge_plan_id", 1}, {"user_weixin_id", 7}},
         200,
         "会员不存在"},  // shop 2's
    };
    const std::int64_t before = balanceFen(kGold);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        expectRefused(post(kRecharges, c.body), c.status, c.message);
    }
    // None of the refusals may touch the gold member's balance.
    EXPECT_EQ(balanceFen(kGold), before);
}

TEST_F(SimRechargeTest, PaymentCodePaidAfterTheDelayIsBookedOnce) {
    sim::SimOptions quick = options();
    // Shortening the scan delay lets the payment settle within the poll.
    quick.scanPayDelay = std::chrono::milliseconds(150);
    start(quick);
    // With prefix 13 the first answer is user_paying.
    const nlohmann::json sale = planOfHundred(kSilver, "wxpay_codepay", code("13"));
    EXPECT_EQ(sale["status"], "user_paying");
    // balance_after reports the balance the recharge will reach, while the stored balance stays
    // 3000 until payment.
    EXPECT_EQ(fenOf(sale["balance_after"]), 14000);  // what it will be
    EXPECT_EQ(balanceFen(kSilver), 3000);

    // The status reply names the same recharge order as the sale.
    const nlohmann::json paid = pollWhileWaiting([&] { return rechargeStatus(sale); });
    EXPECT_EQ(paid["status"], "success");
    EXPECT_EQ(paid["recharge_order_id"], sale["recharge_order_id"]);
    EXPECT_EQ(fenOf(paid["balance_after"]), 14000);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rechargeStatus(sale)["status"], "success");
    }
    // Either number alone names the payment.
    EXPECT_EQ(data(get(kRecharges + "/status?out_trade_no=" +
                       sale["out_trade_no"].get<std::string>()))["status"],
              "success");
    EXPECT_EQ(
        data(get(kRecharges + "/status?pay_record_id=" + sale["pay_record_id"].dump()))["status"],
        "success");
    // After five status reads, the balance has risen once.
    EXPECT_EQ(balanceFen(kSilver), 14000);
}

TEST_F(SimRechargeTest, PaymentCodePrefixesDecideTheRecharge) {
    sim::SimOptions quick = options();
    quick.scanPayDelay = std::chrono::milliseconds(100);
    start(quick);
    struct Case {
        const char* prefix;
        std::string first;
        std::string last;
        std::string message;
        std::int64_t raisedFen;
    };
    // The table spells out each prefix: 10 and 11 pay at once; 14 waits, then fails as cancelled
    // by the customer; 12 fails on the spot. The raise of 11000 is plan 2's amount plus its bonus.
    const Case cases[] = {
        {"10", "success", "success", "", 11000},
        {"11", "success", "success", "", 11000},
        {"14", "user_paying", "failed", "顾客取消了支付", 0},
        {"12", "failed", "failed", "付款码无效，请扫描顾客微信里的付款码", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        const std::int64_t before = balanceFen(kSilver);
        const nlohmann::json sale = planOfHundred(kSilver, "wxpay_codepay", code(c.prefix));
        EXPECT_EQ(sale["status"], c.first);
        const nlohmann::json last = pollWhileWaiting([&] { return rechargeStatus(sale); });
        EXPECT_EQ(last["status"], c.last);
        // For the failed codes, balance_after reports the unchanged balance.
        if (!c.message.empty()) {
            EXPECT_EQ(last["message"], c.message);
            EXPECT_EQ(fenOf(last["balance_after"]), before);
        }
        EXPECT_EQ(balanceFen(kSilver), before + c.raisedFen);
    }
    // An expired code is refused and leaves nothing behind, not even a new customer.
    expectRefused(post(kRecharges, {{"pay_method", "wxpay_codepay"},
                                    {"mall_recharge_plan_id", 2},
                                    {"phone", "13655550001"},
                                    {"auth_code", code("15")}}),
                  200, "付款码已过期，请让顾客刷新付款码后重试");
    EXPECT_EQ(search("13655550001").size(), 0U);
}

TEST_F(SimRechargeTest, MerchantQrIsPaidBySettleOrAfterItsDelay) {
    start();
    // A merchant QR recharge waits as pending, with a pay link and a base64 PNG of it.
    const nlohmann::json wechat = planOfHundred(kSilver, "wxpay_native");
    EXPECT_EQ(wechat["status"], "pending");
    EXPECT_THAT(wechat["code_url"].get<std::string>(), StartsWith("weixin://wxpay/bizpayurl?pr="));
    EXPECT_THAT(wechat["qr_image"].get<std::string>(), StartsWith("data:image/png;base64,"));
    // The status while waiting still carries the picture, so the waiting view keeps it.
    const nlohmann::json waiting = rechargeStatus(wechat);
    EXPECT_EQ(waiting["status"], "pending");
    EXPECT_EQ(waiting["qr_image"], wechat["qr_image"]);
    EXPECT_EQ(balanceFen(kSilver), 3000);

    // data() checks that settle succeeded. Two status reads then both say success, with the
    // balance raised once.
    data(settle(wechat["recharge_order_id"]));
    EXPECT_EQ(rechargeStatus(wechat)["status"], "success");
    EXPECT_EQ(rechargeStatus(wechat)["status"], "success");
    EXPECT_EQ(balanceFen(kSilver), 14000);
    // A second settle finds no waiting code and leaves the balance at 14000.
    expectRefused(settle(wechat["recharge_order_id"]), 200, "这笔订单没有待支付的收款码");
    EXPECT_EQ(balanceFen(kSilver), 14000);

    // Alipay is collected with a QR code of its own link, as a checkout's Alipay order is.
    const nlohmann::json alipay = planOfHundred(kSilver, "alipay");
    EXPECT_EQ(alipay["status"], "pending");
    EXPECT_THAT(alipay["code_url"].get<std::string>(), StartsWith("https://qr.alipay.com/sim"));
    // 14000 + 11000 = 25000 after the Alipay recharge.
    data(settle(alipay["recharge_order_id"]));
    EXPECT_EQ(rechargeStatus(alipay)["status"], "success");
    EXPECT_EQ(balanceFen(kSilver), 25000);
}

TEST_F(SimRechargeTest, MerchantQrIsPaidByTheCustomerAfterTheDelay) {
    sim::SimOptions quick = options();
    // qrPayDelay makes the simulated customer pay the QR after 150 ms, with no settle call.
    quick.qrPayDelay = std::chrono::milliseconds(150);
    start(quick);
    const nlohmann::json sale = planOfHundred(kSilver, "wxpay_native");
    EXPECT_EQ(sale["status"], "pending");
    EXPECT_EQ(pollWhileWaiting([&] { return rechargeStatus(sale); })["status"], "success");
    EXPECT_EQ(balanceFen(kSilver), 14000);

    // Left waiting by the terminal, it is paid all the same: the member read shows it.
    planOfHundred(kSilver, "wxpay_native");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::int64_t balance = balanceFen(kSilver);
    while (balance == 14000 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        balance = balanceFen(kSilver);
    }
    EXPECT_EQ(balance, 25000);
    // The member search reports the same balance as the member read.
    EXPECT_EQ(fenOf(search("13800000002")[0]["available_balance"]), 25000);
}

// The customer's payment, the terminal's polls and a second settle arrive at once: the
// balance is raised by one recharge, whichever call books it.
TEST_F(SimRechargeTest, SettleAndStatusRacingBookTheRechargeOnce) {
    start();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::int64_t before = balanceFen(kSilver);
        const nlohmann::json sale = planOfHundred(kSilver, "wxpay_native");
        const std::string statusPath =
            kRecharges + "/status?pay_record_id=" + sale["pay_record_id"].dump();
        const std::string settleBody =
            nlohmann::json{{"order_id", sale["recharge_order_id"]}}.dump();
        // Four threads wait on the latch so their calls start together; even ones settle and odd
        // ones poll status, each through its own client.
        constexpr int kRacers = 4;
        std::latch ready(kRacers);
        std::vector<std::thread> racers;
        for (int i = 0; i < kRacers; ++i) {
            // Captures the round's locals by reference; the joins below keep them alive until
            // every thread returns.
            racers.emplace_back([&, i] {
                simtest::SimTestClient client(_server->baseUrl());
                ready.arrive_and_wait();
                if (i % 2 == 0) {
                    // The answers are ignored: whichever call books the payment, the others must
                    // find it already booked.
                    client.post(kSettle, settleBody, _token);
                } else {
                    client.get(statusPath, _token);
                }
            });
        }
        for (std::thread& racer : racers) {
            racer.join();
        }
        EXPECT_EQ(rechargeStatus(sale)["status"], "success");
        // Each round must add exactly one recharge of 11000.
        EXPECT_EQ(balanceFen(kSilver), before + 11000);
    }
}

TEST_F(SimRechargeTest, CancelClosesAWaitingRechargeForGoodAndKeepsAPaidOne) {
    start();
    const nlohmann::json shown = planOfHundred(kSilver, "wxpay_native");
    // Cancel here is sent both ids. The waiting recharge turns failed and reports the balance
    // still at 3000.
    const nlohmann::json cancelled =
        data(post(kRecharges + "/cancel", {{"pay_record_id", shown["pay_record_id"]},
                                           {"out_trade_no", shown["out_trade_no"]}}));
    EXPECT_EQ(cancelled["status"], "failed");
    EXPECT_EQ(cancelled["message"], "已撤销这笔收款");
    EXPECT_EQ(fenOf(cancelled["balance_after"]), 3000);
    // The customer who scans the code afterwards pays nothing in.
    expectRefused(settle(shown["recharge_order_id"]), 200, "这笔订单没有待支付的收款码");
    EXPECT_EQ(rechargeStatus(shown)["status"], "failed");
    EXPECT_EQ(balanceFen(kSilver), 3000);

    // Prefix 16 leaves the code user_paying; a cancel naming only the pay record closes it.
    const nlohmann::json never = planOfHundred(kSilver, "wxpay_codepay", code("16"));
    EXPECT_EQ(never["status"], "user_paying");
    EXPECT_EQ(
        data(post(kRecharges + "/cancel", {{"pay_record_id", never["pay_record_id"]}}))["status"],
        "failed");

    const nlohmann::json paid = planOfHundred(kSilver, "cash");
    // Cancelling a paid cash recharge answers success and keeps the money in the balance.
    const nlohmann::json late =
        data(post(kRecharges + "/cancel", {{"out_trade_no", paid["out_trade_no"]}}));
    EXPECT_EQ(late["status"], "success");
    EXPECT_EQ(fenOf(late["balance_after"]), 14000);
    EXPECT_EQ(balanceFen(kSilver), 14000);

    // A cancel with no ids, or a status read with none, is malformed (422); an unknown record is
    // answered 200 with a refusal.
    expectRefused(post(kRecharges + "/cancel", nlohmann::json::object()), 422,
                  "收款单编号缺失或格式错误");
    expectRefused(post(kRecharges + "/cancel", {{"pay_record_id", 99999}}), 200, "收款记录不存在");
    expectRefused(get(kRecharges + "/status"), 422, "收款单编号缺失或格式错误");
    // A sale's payment is no recharge's.
    const nlohmann::json order = checkout({{"items", {line(2, 1)}}, {"pay_method", "cash"}});
    const nlohmann::json records =
        data(get(kMall + "/pos_pay_records?start_date=" + dayText(0) + "&end_date=" + dayText(0)));
    std::optional<nlohmann::json> salePayment;
    for (const nlohmann::json& record : records["records"]) {
        if (record["mall_order_id"] == order["id"]) {
            salePayment = record["id"];
        }
    }
    ASSERT_TRUE(salePayment.has_value());
    expectRefused(get(kRecharges + "/status?pay_record_id=" + salePayment->dump()), 200,
                  "收款记录不存在");
}

TEST_F(SimRechargeTest, NewPhoneCreatesTheMemberAndNamesNeverOverwriteARealName) {
    start();
    const std::string phone = "13912345678";
    ASSERT_EQ(search(phone).size(), 0U);
    // A new phone creates the member under the typed name; plan 1 adds 5000 fen.
    const nlohmann::json sale = recharge(
        {{"pay_method", "cash"}, {"mall_recharge_plan_id", 1}, {"phone", phone}, {"name", "陈晨"}});
    EXPECT_EQ(sale["status"], "success");
    EXPECT_EQ(sale["user_name"], "陈晨");
    EXPECT_EQ(sale["phone"], phone);
    const nlohmann::json found = search(phone);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0]["id"], sale["user_weixin_id"]);
    EXPECT_EQ(found[0]["real_name"], "陈晨");
    EXPECT_EQ(found[0]["is_mall_member"], true);
    EXPECT_EQ(fenOf(found[0]["available_balance"]), 5000);

    // The same phone is the same member, whatever name is typed.
    const nlohmann::json again = recharge(
        {{"pay_method", "cash"}, {"mall_recharge_plan_id", 1}, {"phone", phone}, {"name", "晨晨"}});
    EXPECT_EQ(again["user_weixin_id"], sale["user_weixin_id"]);
    EXPECT_EQ(again["user_name"], "陈晨");
    EXPECT_EQ(fenOf(again["balance_after"]), 10000);
    EXPECT_EQ(search(phone).size(), 1U);

    // A known member's display name sent back changes nothing.
    recharge({{"pay_method", "cash"},
              {"mall_recharge_plan_id", 1},
              {"user_weixin_id", kGold},
              {"name", "阿伟"}});
    EXPECT_EQ(member(kGold)["real_name"], "张伟");
    recharge({{"pay_method", "cash"},
              {"mall_recharge_plan_id", 1},
              {"user_weixin_id", kNoName},
              {"name", "小静"}});
    EXPECT_EQ(member(kNoName)["real_name"], "");
    // Only a customer found by phone whose real name is empty is named.
    recharge({{"pay_method", "cash"},
              {"mall_recharge_plan_id", 1},
              {"phone", "13800000005"},
              {"name", "林静"}});
    EXPECT_EQ(member(kNoName)["real_name"], "林静");

    // Recharging opens the balance of a customer who was no mall member.
    recharge({{"pay_method", "cash"}, {"mall_recharge_plan_id", 1}, {"user_weixin_id", kNotMall}});
    EXPECT_EQ(member(kNotMall)["is_mall_member"], true);
    EXPECT_EQ(balanceFen(kNotMall), 5000);
}

// Cash taken for recharges and cards is in the till; the payment records list both, and the
// order history, which lists sales, neither.
TEST_F(SimRechargeTest, PaymentRecordsAndTheShiftSeeTheMoneyTaken) {
    _tillOpenAtStart = false;  // opened below, with a float of its own
    start();
    // Builds a list query limited to today, up to 100 entries. Each list names its date parameters
    // differently.
    const auto todays = [this](const std::string& list, const char* from, const char* to) {
        return data(get(kMall + "/" + list + "?per=100&" + from + "=" + dayText(0) + "&" + to +
                        "=" + dayText(0)));
    };
    // Today's counts are taken first so the checks below compare differences and ignore other
    // records of the day.
    const nlohmann::json recordsBefore = todays("pos_pay_records", "start_date", "end_date");
    const nlohmann::json historyBefore = todays("mall_orders", "begin_at", "end_at");
    // The opening cash of 100 yuan is 10000 fen.
    data(post(kMall + "/shift_records", {{"opening_cash", 100}}));
    const nlohmann::json cash = planOfHundred(kSilver, "cash");
    const nlohmann::json card =
        sellCard({{"mall_member_level_id", 4}, {"pay_method", "cash"}, {"user_weixin_id", kGold}});
    ASSERT_EQ(card["status"], "success");
    // This QR recharge stays pending and is counted in the shift's pending totals.
    const nlohmann::json waiting = planOfHundred(kSilver, "wxpay_native");

    nlohmann::json summary = data(get(kMall + "/shift_records/current"))["summary"];
    // Cash expected is the float, the cash recharge and the 110 fen card. Received is 10110, and
    // the waiting QR is the one pending entry of 10000.
    EXPECT_EQ(fenOf(summary["cash_expected"]), 10000 + 10000 + 110);
    EXPECT_EQ(fenOf(summary["received_amount"]), 10110);
    EXPECT_EQ(fenOf(summary["unsettled_amount"]), 0);
    EXPECT_EQ(summary["pending_count"], 1);
    EXPECT_EQ(fenOf(summary["pending_amount"]), 10000);
    // A recharge given up is owed no more.
    data(post(kRecharges + "/cancel", {{"pay_record_id", waiting["pay_record_id"]}}));
    summary = data(get(kMall + "/shift_records/current"))["summary"];
    EXPECT_EQ(summary["pending_count"], 0);
    EXPECT_EQ(fenOf(summary["cash_expected"]), 20110);

    const nlohmann::json records = todays("pos_pay_records", "start_date", "end_date");
    // Three new records: cash recharge, card and cancelled QR. The amount difference is 10110, so
    // the failed QR adds nothing.
    EXPECT_EQ(records["total_count"].get<int>() - recordsBefore["total_count"].get<int>(), 3);
    EXPECT_EQ(fenOf(records["total_amount"]) - fenOf(recordsBefore["total_amount"]), 10110);
    bool sawRecharge = false;
    bool sawCard = false;
    for (const nlohmann::json& record : records["records"]) {
        // The recharge record has no mall order and a trade number starting RC; the card's starts
        // MC.
        if (record["id"] == cash["pay_record_id"]) {
            EXPECT_TRUE(record["mall_order_id"].is_null()) << record.dump();
            sawRecharge = true;
            EXPECT_EQ(fenOf(record["amount"]), 10000);
            EXPECT_EQ(record["payment_method"], "cash");
            EXPECT_EQ(record["status"], "success");
            EXPECT_THAT(record["trade_no"].get<std::string>(), StartsWith("RC"));
        }
        if (record["id"] == card["pay_record_id"]) {
            sawCard = true;
            EXPECT_EQ(fenOf(record["amount"]), 110);
            EXPECT_THAT(record["trade_no"].get<std::string>(), StartsWith("MC"));
        }
        if (record["id"] == waiting["pay_record_id"]) {
            EXPECT_EQ(record["status"], "failed");
            EXPECT_EQ(record["payment_method"], "wxpay");
        }
    }
    EXPECT_TRUE(sawRecharge);
    EXPECT_TRUE(sawCard);

    // The order history is unchanged, and printing the recharge order id as a mall order is
    // refused.
    EXPECT_EQ(todays("mall_orders", "begin_at", "end_at"), historyBefore);
    expectRefused(
        post(kMall + "/mall_orders/" + cash["recharge_order_id"].dump() + "/print_order_page",
             nlohmann::json::object()),
        200, "订单不存在");
    // Nor are they refunded at the counter: the money became a balance and a card.
    const std::string owner = ownerToken();
    // The owner's token is used for the refund list and refund post. Neither recharge nor card
    // record is offered, the refund is refused, and the balance stays 14000.
    const Answer refundable = _client->get(kMall + "/pos/refundable_pay_records?per=50", owner);
    const nlohmann::json offered = data(refundable);
    for (const nlohmann::json& record : offered["list"]) {
        EXPECT_NE(record["id"], cash["pay_record_id"]);
        EXPECT_NE(record["id"], card["pay_record_id"]);
    }
    expectRefused(
        _client->post(
            kMall + "/pos/refunds",
            nlohmann::json{{"mall_pos_pay_record_id", cash["pay_record_id"]}, {"amount", 1}}.dump(),
            owner),
        200, "收款记录不存在");
    EXPECT_EQ(balanceFen(kSilver), 14000);
}

TEST_F(SimRechargeTest, ARepeatedIdempotencyKeyAnswersTheFirstOutcomeAndMovesMoneyOnce) {
    start();
    const nlohmann::json body = {
        {"pay_method", "cash"}, {"mall_recharge_plan_id", 2}, {"user_weixin_id", kSilver}};
    // The same key twice returns the same order and balance, with money moved once.
    const nlohmann::json first = recharge(body, "recharge-7f3a");
    const nlohmann::json repeat = recharge(body, "recharge-7f3a");
    EXPECT_EQ(repeat["recharge_order_id"], first["recharge_order_id"]);
    EXPECT_EQ(repeat["balance_after"], first["balance_after"]);
    EXPECT_EQ(balanceFen(kSilver), 14000);
    // Another key is another recharge.
    recharge(body, "recharge-9c1d");
    EXPECT_EQ(balanceFen(kSilver), 25000);

    const nlohmann::json shown = planOfHundred(kSilver, "wxpay_native");
    const nlohmann::json cancel = {{"pay_record_id", shown["pay_record_id"]}};
    // A repeated cancel under the same key answers failed both times.
    EXPECT_EQ(data(postKeyed(kRecharges + "/cancel", cancel, "cancel-1"))["status"], "failed");
    EXPECT_EQ(data(postKeyed(kRecharges + "/cancel", cancel, "cancel-1"))["status"], "failed");
}

TEST_F(SimRechargeTest, AnOperatorWithoutTheCreateCodeMovesNoMoney) {
    // Removes the create permission from role 2 before start().
    editFile([](sim::SimConnection& db) {
        db.run(
            "DELETE FROM role_permissions WHERE role_id = 2 AND permission = 'mall_order.create'");
    });
    start();
    const std::string refusal =
        "无权限：本账号角色缺少「商城订单-新增」，请联系店主在角色权限里开通";
    // Both the recharge and the plan list are refused with 403, and the balance stays 3000.
    expectRefused(
        post(kRecharges,
             {{"pay_method", "cash"}, {"mall_recharge_plan_id", 2}, {"user_weixin_id", kSilver}}),
        403, refusal);
    expectRefused(get(kMall + "/pos/recharge_plans"), 403, refusal);
    EXPECT_EQ(balanceFen(kSilver), 3000);
    // The owner's role holds it; cash goes into the owner's own till.
    openTill(ownerToken());
    const Answer owned = _client->post(
        kRecharges,
        nlohmann::json{
            {"pay_method", "cash"}, {"mall_recharge_plan_id", 2}, {"user_weixin_id", kSilver}}
            .dump(),
        ownerToken());
    EXPECT_EQ(data(owned)["status"], "success");
    EXPECT_EQ(balanceFen(kSilver), 14000);
}

// A file of the version before cards and recharges gains their tables and the shops' levels,
// plans and limits, and its members are served.
TEST_F(SimRechargeTest, FileOfThePreviousVersionGainsTheOffer) {
    // Version 6 is the schema before stored value; the ASSERT ensures there is a later one to
    // upgrade to.
    constexpr int kBeforeStoredValue = 6;
    ASSERT_GT(sim::SimSchema::latestVersion(), kBeforeStoredValue);
    const std::filesystem::path path = std::filesystem::path(dataDir()) / "merchant-sim.db";
    // The file is removed, built only up to version 6, and shown to lack recharge_plans. The
    // braces close it before start() opens it.
    sim::SimDatabase::remove(path);
    {
        sim::SimDatabase file(path);
        sim::SimSchema::upgrade(file, options(), kBeforeStoredValue);
        file.read([](sim::SimConnection& db) {
            auto table = db.prepare("SELECT 1 FROM sqlite_schema WHERE name = 'recharge_plans'");
            ASSERT_FALSE(table.step());
        });
    }
    // start() brings the file to the latest version: four plans, the 5000000 fen maximum and four
    // card levels appear, and a plan 2 recharge reaches 14000.
    start();
    EXPECT_EQ(data(get(kMall + "/pos/recharge_plans"))["list"].size(), 4U);
    EXPECT_EQ(fenOf(data(get(kMall + "/pos/recharge_plans"))["free_amount"]["max"]), 5000000);
    EXPECT_EQ(data(get(kMall + "/pos/member_card_levels"))["list"].size(), 4U);
    EXPECT_EQ(fenOf(planOfHundred(kSilver, "cash")["balance_after"]), 14000);
}

}  // namespace
