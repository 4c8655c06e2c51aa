/*
 * Tests how a point-of-sale checkout becomes a request body and how the service's answer becomes a
 * PosOrder. The `line` helper builds PosCheckoutLine values, and their JSON must keep a fixed key
 * order. PosOrder::fromJson is checked against a table of answers: most odd fields fall back to
 * defaults, but an id of the wrong type throws JsonFormatError. The fixture tests send each
 * checkout through the fake service and compare the exact body, the content type, the order
 * returned and the failure text.
 */
#include "data/models/pos_order.h"
#include "core/api/json_reader.h"
#include "data/repositories/pos_repository.h"
#include "support/async.h"
#include "support/service_fixture.h"

#include <gtest/gtest.h>

using nlohmann::json;
using testsupport::await;
using testsupport::Reply;

namespace {

// Every checkout request is posted to this path, so the stub and the request lookups both match on
// it.
const std::string kCheckout = "/api/merchant/mall/v1/pos/checkout";

// The price stays text, so the body carries it exactly as written: "12.50" goes out as "12.50",
// never as the number 12.5.
PosCheckoutLine line(qint64 productId, qint64 quantity, const char* price,
                     std::optional<AppliedDiscount> discount = std::nullopt) {
    return PosCheckoutLine{productId, quantity, QString::fromLatin1(price), std::move(discount)};
}

// Comparing dump() strings checks key order as well as content. The two discount keys follow
// unit_price and are left out entirely when no discount is given.
TEST(PosCheckoutLine, WritesItsKeysInOrderAndTheDiscountOnlyWhenThereIsOne) {
    EXPECT_EQ(line(7, 2, "12.50").toJson().dump(),
              R"({"mall_product_id":7,"quantity":2,"unit_price":"12.50"})");
    EXPECT_EQ(line(7, 2, "12.50", AppliedDiscount{DiscountKind::percent, QStringLiteral("85")})
                  .toJson()
                  .dump(),
              R"({"mall_product_id":7,"quantity":2,"unit_price":"12.50",)"
              R"("discount_type":"percent","discount_value":"85"})");
    EXPECT_EQ(line(3, 1, "0.00", AppliedDiscount{DiscountKind::amount, QStringLiteral("2.5")})
                  .toJson()
                  .dump(),
              R"({"mall_product_id":3,"quantity":1,"unit_price":"0.00",)"
              R"("discount_type":"amount","discount_value":"2.5"})");
}

// Each row pairs an answer with the fields expected after reading it; most rows cover fallbacks
// rather than the normal shape.
TEST(PosOrder, ReadsTheAnswer) {
    const struct {
        json data;
        // The id falls back to mall_order_id when id is missing or null (giving 123). When both
        // are present, id wins: 5 rather than 6.
        qint64 id;
        // A numeric trade_no is read as its decimal text, and a missing one gives an empty string.
        QString tradeNo;
        // The expected total is in fen. total_fee 12.5 reads as 1250 and the text "8.50" as 850,
        // so both a number and a numeric string are accepted.
        qint64 totalFen;
        // A null pay_method reads the same as a missing one: nullopt.
        std::optional<QString> payMethod;
        // needPay is true only for a JSON boolean true. The string "true" and the integer 1 both
        // read as false.
        bool needPay;
    } cases[] = {
        {{{"id", 5},
          {"trade_no", "T001"},
          {"total_fee", 12.5},
          {"pay_method", "wepay"},
          {"need_pay", true}},
         5,
         QStringLiteral("T001"),
         1250,
         QStringLiteral("wepay"),
         true},
        {{{"id", 5}, {"mall_order_id", 6}}, 5, {}, 0, std::nullopt, false},
        {{{"mall_order_id", 123}}, 123, {}, 0, std::nullopt, false},
        {{{"id", nullptr}, {"mall_order_id", 123}}, 123, {}, 0, std::nullopt, false},
        {json::object(), 0, {}, 0, std::nullopt, false},
        {{{"trade_no", 20240101}, {"total_fee", "8.50"}, {"pay_method", nullptr}},
         0,
         QStringLiteral("20240101"),
         850,
         std::nullopt,
         false},
        {{{"need_pay", "true"}}, 0, {}, 0, std::nullopt, false},
        {{{"need_pay", 1}}, 0, {}, 0, std::nullopt, false},
        {{{"need_pay", false}}, 0, {}, 0, std::nullopt, false},
        {{{"status", json::object()}, {"mall_order_items", "none"}}, 0, {}, 0, std::nullopt, false},
        {{{"mall_order_items",
           json::array({"junk", 3, {{"id", 1}, {"mall_product_id", 2}, {"fee", "x"}}})}},
         0,
         {},
         0,
         std::nullopt,
         false},
    };
    // The rows with a non-object status, a string for mall_order_items, or item lists holding junk
    // and a non-numeric fee must all read without throwing.
    for (const auto& c : cases) {
        const PosOrder order = PosOrder::fromJson(c.data);
        // Streaming the dump identifies which row failed.
        EXPECT_EQ(order.id, c.id) << c.data.dump();
        EXPECT_EQ(order.tradeNo, c.tradeNo) << c.data.dump();
        EXPECT_EQ(order.totalFee, Money(c.totalFen)) << c.data.dump();
        EXPECT_EQ(order.payMethod, c.payMethod) << c.data.dump();
        EXPECT_EQ(order.needPay, c.needPay) << c.data.dump();
    }
}

// Reading is lenient elsewhere, but a present id of the wrong type throws. This covers id and
// mall_order_id, and each item's id or mall_product_id. 5.0 fails even though its value is whole.
// A good id does not excuse a bad mall_order_id.
TEST(PosOrder, AnIdThatIsNotAnIntegerMakesTheAnswerUnreadable) {
    const json unreadable[] = {
        {{"id", "5"}},
        {{"id", 5.0}},
        {{"id", 5}, {"mall_order_id", "6"}},
        {{"mall_order_id", true}},
        {{"mall_order_items", json::array({{{"id", "1"}}})}},
        {{"mall_order_items", json::array({{{"mall_product_id", 2.5}}})}},
    };
    for (const json& data : unreadable) {
        EXPECT_THROW(PosOrder::fromJson(data), JsonFormatError) << data.dump();
    }
}

// Base classes are built before members, so `api` from ServiceFixture exists when the repository
// member is constructed with it.
class CheckoutTest : public ::testing::Test, protected testsupport::ServiceFixture {
protected:
    PosRepository repository{api};
};

// Optional keys appear only when they apply, always in the order items, pay_method,
// user_weixin_id, hold_id, order_discount, round_off, points_used.
TEST_F(CheckoutTest, SendsOnlyTheKeysThatApplyInTheirOrder) {
    const auto percent85 = AppliedDiscount{DiscountKind::percent, QStringLiteral("85")};
    const auto fiveOff = AppliedDiscount{DiscountKind::amount, QStringLiteral("5")};
    const struct {
        const char* name;
        std::optional<qint64> holdId;
        QList<PosCheckoutLine> lines;
        std::optional<AppliedDiscount> order;
        QString payMethod;
        // points_used is sent only for one point or more: 0 and -5 are dropped, while 1 is sent.
        std::optional<qint64> points;
        // RoundOffMode::none sends no round_off key; the other modes send their name.
        RoundOffMode roundOff;
        std::optional<qint64> member;
        std::string body;
    } cases[] = {
        {"plain cash",
         std::nullopt,
         {line(7, 2, "12.50")},
         std::nullopt,
         QStringLiteral("cash"),
         std::nullopt,
         RoundOffMode::none,
         std::nullopt,
         R"({"items":[{"mall_product_id":7,"quantity":2,"unit_price":"12.50"}],)"
         R"("pay_method":"cash"})"},
        {"everything",
         9,
         {line(7, 2, "12.50", percent85), line(8, 1, "3.00")},
         fiveOff,
         QStringLiteral("wepay"),
         300,
         RoundOffMode::yuan,
         42,
         R"({"items":[{"mall_product_id":7,"quantity":2,"unit_price":"12.50",)"
         R"("discount_type":"percent","discount_value":"85"},)"
         R"({"mall_product_id":8,"quantity":1,"unit_price":"3.00"}],)"
         R"("pay_method":"wepay","user_weixin_id":42,"hold_id":9,)"
         R"("order_discount":{"type":"amount","value":"5"},"round_off":"yuan",)"
         R"("points_used":300})"},
        {"no points below one",
         std::nullopt,
         {line(1, 1, "1.00")},
         std::nullopt,
         QStringLiteral("alipay"),
         0,
         RoundOffMode::jiao,
         std::nullopt,
         R"({"items":[{"mall_product_id":1,"quantity":1,"unit_price":"1.00"}],)"
         R"("pay_method":"alipay","round_off":"jiao"})"},
        {"one point is sent",
         std::nullopt,
         {line(1, 1, "1.00")},
         std::nullopt,
         QStringLiteral("moneybag"),
         1,
         RoundOffMode::none,
         3,
         R"({"items":[{"mall_product_id":1,"quantity":1,"unit_price":"1.00"}],)"
         R"("pay_method":"moneybag","user_weixin_id":3,"points_used":1})"},
        {"resumed hold",
         77,
         {line(1, 1, "1.00")},
         std::nullopt,
         QStringLiteral("cash"),
         -5,
         RoundOffMode::none,
         std::nullopt,
         R"({"items":[{"mall_product_id":1,"quantity":1,"unit_price":"1.00"}],)"
         R"("pay_method":"cash","hold_id":77})"},
    };
    // One stub answers every case, since these cases only inspect what was sent.
    service.on("POST", kCheckout, Reply::envelope({{"id", 1}}));
    for (const auto& c : cases) {
        // Clearing keeps each case's lookup down to its own request.
        service.clearRequests();
        await(repository.checkout(c.holdId, c.lines, c.order, c.payMethod, c.points, c.roundOff,
                                  c.member));
        const auto requests = service.requests("POST", kCheckout);
        // ASSERT stops before requests[0] is read from an empty list.
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].body, c.body) << c.name;
        EXPECT_EQ(requests[0].header("content-type"), "application/json") << c.name;
    }
}

// The answer has mall_order_id but no id, so the order takes 123 from it. "24.80" becomes
// Money(2480), and the extra status key is ignored.
TEST_F(CheckoutTest, GivesTheOrderTheServicePlaced) {
    service.on("POST", kCheckout,
               Reply::envelope({{"mall_order_id", 123},
                                {"trade_no", "P20240101"},
                                {"total_fee", "24.80"},
                                {"pay_method", "wepay"},
                                {"need_pay", true},
                                {"status", "unpaid"}}));
    const PosOrder order = await(repository.checkout(
        std::nullopt, {line(7, 2, "12.50")}, std::nullopt, QStringLiteral("wepay"), std::nullopt,
        RoundOffMode::none, std::nullopt));
    EXPECT_EQ(order, (PosOrder{123, QStringLiteral("P20240101"), Money(2480),
                               QStringLiteral("wepay"), true}));
}

// Data that is not an object (an array, null or a string) fails with one fixed checkout message. A
// reply that is not an envelope passes the service's msg through unchanged.
TEST_F(CheckoutTest, FailsWithTheTextOfWhatWentWrong) {
    const struct {
        Reply reply;
        QString message;
    } cases[] = {
        {Reply::envelope(json::array()), QStringLiteral("结算失败：返回数据异常")},
        {Reply::envelope(nullptr), QStringLiteral("结算失败：返回数据异常")},
        {Reply::envelope("ok"), QStringLiteral("结算失败：返回数据异常")},
        {Reply::json({{"code", 422}, {"msg", "库存不足"}}), QStringLiteral("库存不足")},
    };
    for (const auto& c : cases) {
        // The path is stubbed again in each iteration, and the expectation relies on the latest
        // stub answering.
        service.on("POST", kCheckout, c.reply);
        EXPECT_EQ(failureOf(repository.checkout(std::nullopt, {line(1, 1, "1.00")}, std::nullopt,
                                                QStringLiteral("cash"), std::nullopt,
                                                RoundOffMode::none, std::nullopt))
                      .message(),
                  c.message);
    }
}

// A string id makes the answer unreadable, and that reading error becomes the checkout's failure.
TEST_F(CheckoutTest, AnUnreadableAnswerFailsTheCheckout) {
    service.on("POST", kCheckout, Reply::envelope({{"id", "12"}, {"need_pay", true}}));
    const QString message =
        failureOf(repository.checkout(std::nullopt, {line(1, 1, "1.00")}, std::nullopt,
                                      QStringLiteral("cash"), std::nullopt, RoundOffMode::none,
                                      std::nullopt))
            .message();
    // Comparing against "<no failure>" makes sure the call really failed before its message is
    // examined.
    EXPECT_NE(message, QStringLiteral("<no failure>"));
    // The message must name the field that could not be read.
    EXPECT_TRUE(message.contains(QStringLiteral("id"))) << message.toStdString();
}

}  // namespace
