/*
 * Tests how PosHold and PosHoldItem read a parked cart from the service's JSON, and how
 * PosHoldRepository lists, creates, fetches and cancels holds against the recorded service. The
 * model tests pin the reading rules. Non-object entries are skipped, missing fields take defaults,
 * and whole numbers must be JSON integers. Text fields take the text form of other values, and
 * discounts are parsed only from a JSON document stored as text. The repository tests check the
 * exact request each call sends, and which reply shapes succeed, come back empty, or fail and with
 * what message.
 */
#include "data/models/pos_hold.h"
#include "data/repositories/pos_hold_repository.h"

#include "core/api/json_reader.h"
#include "core/utils/pos_discount.h"
#include "support/async.h"
#include "support/service_fixture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using nlohmann::json;
using testsupport::await;
using testsupport::Reply;

namespace {

const std::string kHolds = "/api/merchant/mall/v1/pos/holds";

// Shorthands that build an AppliedDiscount of each kind from a UTF-8 value text, for the discount
// tables below.
AppliedDiscount percent(const char* value) {
    return {DiscountKind::percent, QString::fromUtf8(value)};
}
AppliedDiscount amount(const char* value) {
    return {DiscountKind::amount, QString::fromUtf8(value)};
}

// Every read field is set, plus a remark key that the model does not take. The items list mixes
// objects with a string, a number and null.
TEST(PosHold, ReadsEveryField) {
    const PosHold hold = PosHold::fromJson({
        {"id", 57},
        {"trade_no", "GD2026121600057"},
        {"total_fee", "12.30"},
        {"item_count", 4},
        {"user_weixin_id", 9},
        {"member_name", "王芳"},
        {"staff_name", "收银员"},
        {"sub_shop_name", "一号店"},
        {"created_at", "2026-12-16 09:30:00"},
        {"items",
         {{{"mall_product_id", 1},
           {"mall_product_name", "可乐"},
           {"mall_product_avatar", "http://pic/1.png"},
           {"fee", 3.5},
           {"quantity", 2},
           {"unit", "瓶"}},
          "junk",
          7,
          nullptr,
          {{"mall_product_id", 4}}}},
        {"discount_params", R"({"items":[],"order":null,"round_off":"jiao"})"},
        {"remark", "not read"},
    });
    EXPECT_EQ(hold.id, 57);
    EXPECT_EQ(hold.tradeNo, QStringLiteral("GD2026121600057"));
    EXPECT_EQ(hold.totalFee, Money(1230));
    EXPECT_EQ(hold.itemCount, 4);
    EXPECT_EQ(hold.userWeixinId, 9);
    EXPECT_EQ(hold.memberName, QStringLiteral("王芳"));
    EXPECT_EQ(hold.staffName, QStringLiteral("收银员"));
    EXPECT_EQ(hold.subShopName, QStringLiteral("一号店"));
    EXPECT_EQ(hold.createdAt, QStringLiteral("2026-12-16 09:30:00"));
    ASSERT_EQ(hold.items.size(), 2);  // only the object entries
    EXPECT_EQ(hold.items[0],
              (PosHoldItem{1, QStringLiteral("可乐"), QStringLiteral("http://pic/1.png"),
                           Money(350), 2, QStringLiteral("瓶")}));
    // An item with only a product id gets an empty name, no avatar or unit, a zero fee and a
    // quantity of 1.
    EXPECT_EQ(hold.items[1], (PosHoldItem{4, QString(), std::nullopt, Money(0), 1, std::nullopt}));
    EXPECT_EQ(hold.discountParams,
              QStringLiteral(R"({"items":[],"order":null,"round_off":"jiao"})"));
    // discountDraft parses the stored text when called; only round_off is set here.
    EXPECT_EQ(hold.discountDraft().roundOff, RoundOffMode::jiao);
}

TEST(PosHold, MissingFieldsTakeTheirDefaults) {
    // Null and an array are read like an empty object instead of throwing, so every field keeps
    // its default.
    for (const json& data : {json::object(), json(nullptr), json::array()}) {
        SCOPED_TRACE(data.dump());
        const PosHold hold = PosHold::fromJson(data);
        EXPECT_EQ(hold, PosHold());
        EXPECT_EQ(hold.totalFee, Money(0));
        EXPECT_FALSE(hold.userWeixinId);
        EXPECT_FALSE(hold.memberName);
        EXPECT_FALSE(hold.createdAt);
        EXPECT_TRUE(hold.items.isEmpty());
        EXPECT_FALSE(hold.discountParams);
        EXPECT_TRUE(hold.discountDraft().isEmpty());
    }
}

TEST(PosHold, TextsOfOtherValuesAreTheirTextForm) {
    // A non-string value becomes its JSON text, so true reads as true and 1.5 as 1.5.
    const PosHold hold = PosHold::fromJson(
        {{"trade_no", 2026}, {"member_name", 88}, {"staff_name", true}, {"created_at", 1.5}});
    EXPECT_EQ(hold.tradeNo, QStringLiteral("2026"));
    EXPECT_EQ(hold.memberName, QStringLiteral("88"));
    EXPECT_EQ(hold.staffName, QStringLiteral("true"));
    EXPECT_EQ(hold.createdAt, QStringLiteral("1.5"));
}

TEST(PosHold, Label) {
    const struct {
        json data;
        const char* label;
    } cases[] = {
        {{{"id", 57}, {"trade_no", ""}}, "#57"},
        {{{"id", 57}}, "#57"},
        {{{"id", 57}, {"trade_no", nullptr}}, "#57"},
        {{{"id", 57}, {"trade_no", "GD001"}}, "GD001"},
        {{{"id", 57}, {"trade_no", " "}}, " "},
        {{{"trade_no", ""}}, "#0"},
        {{{"id", 9007199254740993LL}}, "#9007199254740993"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.dump());
        EXPECT_EQ(PosHold::fromJson(c.data).label(), QString::fromUtf8(c.label));
    }
}

// 57.0 is refused as well as the quoted 57: the value must be stored as a JSON integer, not merely
// be whole.
TEST(PosHold, WholeNumbersMustBeJsonIntegers) {
    const json cases[] = {
        {{"id", "57"}},
        {{"id", 57.0}},
        {{"item_count", "3"}},
        {{"user_weixin_id", "9"}},
        {{"items", {{{"mall_product_id", 1.5}}}}},
    };
    for (const json& data : cases) {
        SCOPED_TRACE(data.dump());
        EXPECT_THROW(PosHold::fromJson(data), JsonFormatError);
    }
}

// Quantity takes a number or numeric text, trimmed, with exponent notation, and fractions are
// kept. Unparseable text, NaN, a boolean, an object, an array, null or a missing key all fall back
// to 1.
TEST(PosHoldItem, QuantityIsReadFromTheValuesText) {
    const struct {
        json quantity;
        double expected;
    } cases[] = {
        {"2.5", 2.5},  // kept: the cart rounds it to 3 when resuming
        {2.5, 2.5},          {"0.5", 0.5},          {3, 3},       {"3", 3},
        {" 4 ", 4},          {"1e1", 10},           {nullptr, 1}, {"", 1},
        {"abc", 1},          {"1.2.3", 1},          {"NaN", 1},   {true, 1},
        {json::object(), 1}, {json::array({2}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quantity.dump());
        EXPECT_DOUBLE_EQ(PosHoldItem::fromJson({{"quantity", c.quantity}}).quantity, c.expected);
    }
    EXPECT_DOUBLE_EQ(PosHoldItem::fromJson(json::object()).quantity, 1);
}

// Fee text is rounded to cents like other money. Unreadable text gives zero instead of the error
// that whole-number fields raise.
TEST(PosHoldItem, FeeIsMoney) {
    EXPECT_EQ(PosHoldItem::fromJson({{"fee", "12.345"}}).fee, Money(1235));
    EXPECT_EQ(PosHoldItem::fromJson({{"fee", 12}}).fee, Money(1200));
    EXPECT_EQ(PosHoldItem::fromJson({{"fee", "abc"}}).fee, Money(0));
}

// discount_params is kept only when it is a string; an object, a list or null leaves it unset. The
// draft is parsed from that text. Empty text, broken JSON or a document that is not an object
// gives an empty draft, while the text itself is still kept.
TEST(PosHold, DiscountsComeOnlyFromADocumentInText) {
    const json document = {
        {"items", {{{"mall_product_id", 7}, {"type", "percent"}, {"value", 85}}}},
        {"order", {{"type", "amount"}, {"value", "5"}}},
        {"round_off", "yuan"},
    };
    // The expected draft for the document: product 7 at percent 85, an order amount of 5, and
    // rounding to yuan. The number 85 comes back as the text 85.
    const DiscountDraft full{DiscountLines{{7, percent("85")}}, amount("5"), RoundOffMode::yuan};
    const struct {
        const char* name;
        json params;
        std::optional<QString> text;
        DiscountDraft draft;
    } cases[] = {
        {"text", document.dump(), QString::fromStdString(document.dump()), full},
        {"object", document, std::nullopt, DiscountDraft()},
        {"list", json::array({document}), std::nullopt, DiscountDraft()},
        {"null", nullptr, std::nullopt, DiscountDraft()},
        {"empty text", "", QString(), DiscountDraft()},
        {"not JSON", "{items", QStringLiteral("{items"), DiscountDraft()},
        {"a list in text", "[1]", QStringLiteral("[1]"), DiscountDraft()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PosHold hold = PosHold::fromJson({{"id", 1}, {"discount_params", c.params}});
        EXPECT_EQ(hold.discountParams, c.text);
        EXPECT_EQ(hold.discountDraft(), c.draft);
    }
}

class PosHoldRepositoryTest : public ::testing::Test, protected testsupport::ServiceFixture {
protected:
    // The one request sent to `path` with `method`; fails the test when there is not one.
    testsupport::RecordedRequest only(const std::string& method, const std::string& path) {
        // Falls back to an empty RecordedRequest when nothing matched, so the caller's checks fail
        // rather than reading past the end.
        const auto requests = service.requests(method, path);
        EXPECT_EQ(requests.size(), 1u) << method << " " << path;
        return requests.empty() ? testsupport::RecordedRequest() : requests.front();
    }

    // Parks the cart under a key of its own, as the hold flow does, and checks the key went.
    QCoro::Task<PosHold> create(const QList<PosCheckoutLine>& lines,
                                const std::optional<AppliedDiscount>& order, RoundOffMode roundOff,
                                std::optional<qint64> memberId) {
        // Each create in these tests uses the same idempotency key, which the create test reads
        // back from the request header.
        return holds.create(PosHoldRepository::createBody(lines, order, roundOff, memberId),
                            QByteArrayLiteral("hold-key-1"));
    }

    PosHoldRepository holds{api};
};

// Only the object entries of list are read, in the service's order; the string, the null and the
// nested array are skipped. The list request carries no query.
TEST_F(PosHoldRepositoryTest, ListReadsTheObjectEntriesInTheServicesOrder) {
    service.on("GET", kHolds,
               Reply::envelope({{"list",
                                 {{{"id", 3}, {"trade_no", "C"}},
                                  "junk",
                                  nullptr,
                                  {{"id", 1}},
                                  json::array({{{"id", 2}}})}}}));
    const QList<PosHold> list = await(holds.list());
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].label(), QStringLiteral("C"));
    EXPECT_EQ(list[1].label(), QStringLiteral("#1"));
    const auto request = only("GET", kHolds);
    EXPECT_TRUE(request.query.empty());
}

// The rows show that data must be an object whose list key is an array. A bare array, a string, an
// empty object, list given as JSON text or an array under another key each give an empty result,
// not an error.
TEST_F(PosHoldRepositoryTest, ListOfAnyOtherShapeIsEmpty) {
    const json answers[] = {
        nullptr,
        json::array({{{"id", 1}}}),
        "list",
        json::object(),
        {{"list", nullptr}},
        {{"list", {{"id", 1}}}},
        {{"list", "[{\"id\":1}]"}},
        {{"items", json::array({{{"id", 1}}})}},
    };
    for (const json& answer : answers) {
        SCOPED_TRACE(answer.dump());
        service.on("GET", kHolds, Reply::envelope(answer));
        EXPECT_TRUE(await(holds.list()).isEmpty());
    }
}

// A nonzero code fails with the service's own msg. An entry with a quoted id fails as a format
// error, because reading a hold throws instead of skipping it.
TEST_F(PosHoldRepositoryTest, ListFailures) {
    service.on("GET", kHolds, Reply::json({{"code", 40301}, {"msg", "请先选择店铺"}}));
    EXPECT_EQ(failureOf(holds.list()).message(), QStringLiteral("请先选择店铺"));
    service.on("GET", kHolds, Reply::envelope({{"list", {{{"id", "1"}}}}}));
    EXPECT_TRUE(failureOf(holds.list()).message().contains(QStringLiteral("格式错误")));
}

// In each case the body carries items. user_weixin_id, order_discount and round_off appear only
// when given, so rounding none is left out while a member id of 0 is still sent. A line without a
// discount of its own omits both discount keys.
TEST_F(PosHoldRepositoryTest, CreateSendsExactlyTheGivenSettings) {
    const json cola = {{"mall_product_id", 1},
                       {"quantity", 2},
                       {"unit_price", "3.00"},
                       {"discount_type", "percent"},
                       {"discount_value", "90"}};
    const json water = {{"mall_product_id", 4}, {"quantity", 1}, {"unit_price", "2.00"}};
    const struct {
        const char* name;
        std::optional<AppliedDiscount> order;
        RoundOffMode roundOff;
        std::optional<qint64> memberId;
        json body;
    } cases[] = {
        {"lines only", std::nullopt, RoundOffMode::none, std::nullopt, {{"items", {cola, water}}}},
        {"everything",
         percent("8.5"),
         RoundOffMode::jiao,
         9,
         {{"items", {cola, water}},
          {"user_weixin_id", 9},
          {"order_discount", {{"type", "percent"}, {"value", "8.5"}}},
          {"round_off", "jiao"}}},
        {"order amount",
         amount("5"),
         RoundOffMode::none,
         std::nullopt,
         {{"items", {cola, water}}, {"order_discount", {{"type", "amount"}, {"value", "5"}}}}},
        {"rounding to yuan",
         std::nullopt,
         RoundOffMode::yuan,
         std::nullopt,
         {{"items", {cola, water}}, {"round_off", "yuan"}}},
        {"member only",
         std::nullopt,
         RoundOffMode::none,
         0,
         {{"items", {cola, water}}, {"user_weixin_id", 0}}},
    };
    const QList<PosCheckoutLine> lines{
        PosCheckoutLine{1, 2, QStringLiteral("3.00"), percent("90")},
        PosCheckoutLine{4, 1, QStringLiteral("2.00"), std::nullopt}};
    // The reply has an empty trade_no, so each created hold is labelled #57.
    service.on("POST", kHolds, Reply::envelope({{"id", 57}, {"trade_no", ""}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared first so only() sees just this case's request.
        service.clearRequests();
        const PosHold hold = await(create(lines, c.order, c.roundOff, c.memberId));
        EXPECT_EQ(hold.label(), QStringLiteral("#57"));
        EXPECT_EQ(only("POST", kHolds).json, c.body);
        EXPECT_EQ(only("POST", kHolds).header("idempotency-key"), "hold-key-1");
    }
    // The keys go out in the service's order, not sorted.
    service.clearRequests();
    await(create(lines, percent("8.5"), RoundOffMode::jiao, 9));
    // Compares the raw body text, because equality of json values does not depend on key order.
    EXPECT_EQ(only("POST", kHolds).body,
              R"({"items":[{"mall_product_id":1,"quantity":2,"unit_price":"3.00",)"
              R"("discount_type":"percent","discount_value":"90"},)"
              R"({"mall_product_id":4,"quantity":1,"unit_price":"2.00"}],"user_weixin_id":9,)"
              R"("order_discount":{"type":"percent","value":"8.5"},"round_off":"jiao"})");
}

// Data that is null, an array or a string fails with the fixed hold error. An object with a quoted
// id fails as a format error, and a service error passes its msg through. Messages are matched by
// containment, as format errors are.
TEST_F(PosHoldRepositoryTest, CreateFailures) {
    const struct {
        Reply reply;
        const char* message;
    } cases[] = {
        {Reply::envelope(nullptr), "挂单返回异常"},
        {Reply::envelope(json::array({{{"id", 1}}})), "挂单返回异常"},
        {Reply::envelope("57"), "挂单返回异常"},
        {Reply::envelope({{"id", "57"}}), "格式错误"},
        {Reply::json({{"code", 40403}, {"msg", "商品不存在：1"}}), "商品不存在：1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        service.on("POST", kHolds, c.reply);
        const QList<PosCheckoutLine> lines{
            PosCheckoutLine{1, 1, QStringLiteral("1.00"), std::nullopt}};
        const QString message =
            failureOf(create(lines, std::nullopt, RoundOffMode::none, std::nullopt))
                .message();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << message.toStdString();
    }
}

// Detail puts the id in the path and sends no query. Item quantities keep their fraction, and the
// stored discount text is parsed on request. Data that is not an object fails with the fixed
// detail error, while a service error keeps its own msg.
TEST_F(PosHoldRepositoryTest, DetailReadsTheHoldByItsId) {
    service.on("GET", kHolds + "/57",
               Reply::envelope({{"id", 57},
                                {"items", {{{"mall_product_id", 1}, {"quantity", "2.5"}}}},
                                {"discount_params", R"({"round_off":"yuan"})"}}));
    const PosHold hold = await(holds.detail(57));
    EXPECT_EQ(hold.label(), QStringLiteral("#57"));
    ASSERT_EQ(hold.items.size(), 1);
    EXPECT_DOUBLE_EQ(hold.items[0].quantity, 2.5);
    EXPECT_EQ(hold.discountDraft().roundOff, RoundOffMode::yuan);
    EXPECT_TRUE(only("GET", kHolds + "/57").query.empty());

    for (const json& answer : {json(nullptr), json::array(), json("57")}) {
        service.on("GET", kHolds + "/58", Reply::envelope(answer));
        EXPECT_EQ(failureOf(holds.detail(58)).message(), QStringLiteral("挂单详情返回异常"));
    }
    service.on("GET", kHolds + "/59", Reply::json({{"code", 40406}, {"msg", "挂单不存在"}}));
    EXPECT_EQ(failureOf(holds.detail(59)).message(), QStringLiteral("挂单不存在"));
}

// Cancel sends a DELETE with an empty body and succeeds whatever data comes back. Only a service
// error fails it, and then with the service's msg.
TEST_F(PosHoldRepositoryTest, CancelDeletesTheHoldAndReadsNothing) {
    for (const json& answer : {json(nullptr), json("ok"), json::array({1})}) {
        SCOPED_TRACE(answer.dump());
        service.clearRequests();
        service.on("DELETE", kHolds + "/57", Reply::envelope(answer));
        await(holds.cancel(57));
        const auto request = only("DELETE", kHolds + "/57");
        EXPECT_TRUE(request.body.empty());
    }
    service.on("DELETE", kHolds + "/58", Reply::json({{"code", 40406}, {"msg", "挂单不存在"}}));
    EXPECT_EQ(failureOf(holds.cancel(58)).message(), QStringLiteral("挂单不存在"));
}

}  // namespace
