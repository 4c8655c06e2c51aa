/*
 * Checks the voucher and gift card records read from the service, and the repository calls that
 * look them up and redeem them. Record tests build VoucherLookup, VoucherVerifyResult and GiftCard
 * from JSON, checking that optional or junk entries are tolerated while wrongly typed fields throw
 * JsonFormatError. Repository tests register canned replies on the four paths through
 * ServiceFixture, await each call, then check the recorded query, JSON body and idempotency-key
 * header. The last tests pin down which failures make outcomeUnknown() true, including a dropped
 * reply and a server error carrying the service's envelope.
 */
#include "data/models/pos_redemption.h"
#include "core/api/json_reader.h"
#include "data/repositories/pos_redemption_repository.h"
#include "support/async.h"
#include "support/service_fixture.h"

#include <gtest/gtest.h>

using nlohmann::json;
using testsupport::await;
using testsupport::Reply;

namespace {

// Lookups are GETs with query parameters; verify and write-off are POSTs with a JSON body and an
// idempotency-key header, as the repository test below checks.
const std::string kVoucherLookup = "/api/merchant/mall/v1/pos/vouchers/lookup";
const std::string kVerify = "/api/merchant/mall/v1/pos/vouchers/verify";
const std::string kCardLookup = "/api/merchant/mall/v1/pos/gift_cards/lookup";
const std::string kWriteOff = "/api/merchant/mall/v1/pos/gift_cards/write_off";

// --- records -------------------------------------------------------------------------------

TEST(VoucherSourceTest, KnownSourcesHaveTheirNamesOthersShowThemselves) {
    // The source list holds exactly three entries with internal first; a code outside it, such as
    // eleme, is shown as its own text.
    ASSERT_EQ(voucherSources().size(), 3);
    EXPECT_EQ(voucherSources()[0].code, QStringLiteral("internal"));
    EXPECT_EQ(voucherSourceName(QStringLiteral("internal")), QStringLiteral("本店券"));
    EXPECT_EQ(voucherSourceName(QStringLiteral("meituan")), QStringLiteral("美团"));
    EXPECT_EQ(voucherSourceName(QStringLiteral("douyin")), QStringLiteral("抖音"));
    EXPECT_EQ(voucherSourceName(QStringLiteral("eleme")), QStringLiteral("eleme"));
}

TEST(VoucherLookupTest, ReadsItsFieldsWithTheDefaults) {
    // The second item is a bare string and is dropped, leaving two; quantities truncate toward
    // zero (2.7 to 2, -1.5 to -1) and a missing product name reads as an empty QString.
    const json items = json::array({json{{"mall_product_name", "青岛啤酒"},
                                         {"quantity", 2.7},
                                         {"total_amount", 13},
                                         {"mall_product_id", 54},
                                         {"price", 6.5}},
                                    json("junk"), json{{"quantity", -1.5}}});
    // A number under template_name is read as its text, and an unrecognised target_module object
    // doesn't stop the reading.
    const VoucherLookup full = VoucherLookup::fromJson({{"voucher_code", "MT001"},
                                                        {"source", "meituan"},
                                                        {"template_name", 5},
                                                        {"template_id", 12},
                                                        {"target_module", {{"a", 1}}},
                                                        {"total", 39.9},
                                                        {"items", items}});
    EXPECT_EQ(full.voucherCode, QStringLiteral("MT001"));
    EXPECT_EQ(full.source, QStringLiteral("meituan"));
    EXPECT_EQ(full.templateName, QStringLiteral("5"));
    // total is in yuan and labelled with two decimals, so 39.9 shows as 39.90.
    EXPECT_EQ(full.totalLabel(), QStringLiteral("39.90"));
    ASSERT_EQ(full.items.size(), 2);
    EXPECT_EQ(full.items[0].quantity, 2);
    EXPECT_EQ(full.items[0].totalAmountLabel(), QStringLiteral("13.00"));
    EXPECT_EQ(full.items[1].quantity, -1);
    EXPECT_EQ(full.items[1].mallProductName, QString());

    // With nothing given, source defaults to internal and total stays empty, though its label
    // still reads 0.00.
    const VoucherLookup bare = VoucherLookup::fromJson(json::object());
    EXPECT_EQ(bare.source, QStringLiteral("internal"));
    EXPECT_FALSE(bare.total.has_value());
    EXPECT_EQ(bare.totalLabel(), QStringLiteral("0.00"));
    // items given as an object instead of an array yields no items rather than an error.
    EXPECT_TRUE(VoucherLookup::fromJson({{"items", {{"a", 1}}}}).items.isEmpty());
}

TEST(VoucherVerifyResultTest, ReadsTheOrderAndRefusesWrongTypes) {
    // 0.1 + 0.2 is 0.30000000000000004 as a double and still labels as 0.30; a null order_id is
    // accepted as absent.
    const VoucherVerifyResult result = VoucherVerifyResult::fromJson(
        {{"order_number", "HX1"}, {"total", 0.1 + 0.2}, {"id", 3}, {"order_id", nullptr}});
    EXPECT_EQ(result.orderNumber, QStringLiteral("HX1"));
    EXPECT_EQ(result.totalLabel(), QStringLiteral("0.30"));
    EXPECT_FALSE(VoucherVerifyResult::fromJson(json::object()).orderNumber.has_value());
    // Strings where id, total or item counts must be numbers, and a fractional order_id, all
    // throw.
    for (const json& wrong :
         {json{{"id", "3"}}, json{{"order_id", 1.5}}, json{{"total", "1"}},
          json{{"items", {{{"quantity", "2"}}}}}, json{{"items", {{{"price", "6"}}}}}}) {
        EXPECT_THROW(VoucherVerifyResult::fromJson(wrong), JsonFormatError) << wrong.dump();
    }
}

TEST(GiftCardTest, ReadsItsStateDatesAndMaterials) {
    // A non-object item such as 7 is skipped, a null id is accepted, and an absent end date leaves
    // endAt empty.
    const GiftCard card =
        GiftCard::fromJson({{"card_no", "GC1"},
                            {"status", "effective"},
                            {"status_zh", "可使用"},
                            {"begin_at", "2025-01-01"},
                            {"items", {{{"material_name", "大米"}, {"quantity", 3.9}}, 7}},
                            {"id", nullptr},
                            {"off_need_code", false}});
    EXPECT_TRUE(card.usable());
    EXPECT_FALSE(card.used());
    EXPECT_EQ(card.beginAt, QStringLiteral("2025-01-01"));
    EXPECT_FALSE(card.endAt.has_value());
    // Without template_name the display name falls back to the fixed gift card text.
    EXPECT_EQ(card.displayName(), QStringLiteral("礼品卡"));
    ASSERT_EQ(card.items.size(), 1);
    EXPECT_EQ(card.items[0].quantity, 3);
    // usable() matches the status exactly, so Effective with a capital letter is not usable.
    EXPECT_FALSE(GiftCard::fromJson({{"status", "Effective"}}).usable());
    EXPECT_EQ(GiftCard::fromJson({{"template_name", "中秋卡"}}).displayName(),
              QStringLiteral("中秋卡"));
    // A string in place of the item list, a fractional id, a string flag and a string material_id
    // each throw JsonFormatError.
    for (const json& wrong :
         {json{{"items", "x"}}, json{{"id", 1.5}}, json{{"off_need_code", "yes"}},
          json{{"items", {{{"material_id", "9"}}}}}}) {
        EXPECT_THROW(GiftCard::fromJson(wrong), JsonFormatError) << wrong.dump();
    }
}

// --- repository ----------------------------------------------------------------------------

class PosRedemptionRepositoryTest : public ::testing::Test, protected testsupport::ServiceFixture {
protected:
    PosRedemptionRepository repository{api};
};

// All four replies are registered first; each call is then awaited in turn and its recorded
// request read back afterwards.
TEST_F(PosRedemptionRepositoryTest, CallsCarryTheirCodesAndKeys) {
    service.on("GET", kVoucherLookup, Reply::envelope({{"voucher_code", "MT9"}, {"total", 1}}));
    service.on("POST", kVerify, Reply::envelope({{"order_number", "HX9"}}));
    service.on("GET", kCardLookup, Reply::envelope({{"card_no", "GC9"}}));
    service.on("POST", kWriteOff, Reply::envelope({{"card_no", "GC9"}, {"status", "used"}}));

    EXPECT_EQ(await(repository.lookupVoucher(QStringLiteral("meituan"), QStringLiteral("mt 9")))
                  .voucherCode,
              QStringLiteral("MT9"));
    EXPECT_EQ(await(repository.verifyVoucher(QStringLiteral("douyin"), QStringLiteral("MT9"),
                                             QByteArrayLiteral("k-1")))
                  .orderNumber,
              QStringLiteral("HX9"));
    EXPECT_EQ(await(repository.lookupGiftCard(QStringLiteral("GC9"))).cardNo,
              QStringLiteral("GC9"));
    EXPECT_TRUE(
        await(repository.writeOffGiftCard(QStringLiteral("GC9"), QByteArrayLiteral("k-2"))).used());

    const auto lookup = service.requests("GET", kVoucherLookup).at(0);
    // The voucher code goes into the query as given, with its space and lower case kept; the
    // repository doesn't trim or upper-case it.
    EXPECT_EQ(lookup.queryValue("voucher_code"), "mt 9");
    EXPECT_EQ(lookup.queryValue("source"), "meituan");
    const auto verify = service.requests("POST", kVerify).at(0);
    // The verify body holds exactly code and source; the idempotency key travels only in the
    // header, not in the body.
    EXPECT_EQ(verify.json, json({{"voucher_code", "MT9"}, {"source", "douyin"}}));
    EXPECT_EQ(verify.header("idempotency-key"), "k-1");
    EXPECT_EQ(service.requests("GET", kCardLookup).at(0).queryValue("card_no"), "GC9");
    const auto writeOff = service.requests("POST", kWriteOff).at(0);
    EXPECT_EQ(writeOff.json, json({{"card_no", "GC9"}}));
    EXPECT_EQ(writeOff.header("idempotency-key"), "k-2");
}

TEST_F(PosRedemptionRepositoryTest, AnswersThatAreNotObjectsOrCannotBeReadFail) {
    const struct {
        Reply reply;
        const char* message;
    } cases[] = {
        {Reply::envelope(json::array()), "服务端返回格式异常"},
        {Reply::envelope(nullptr), "服务端返回格式异常"},
        {Reply::envelope("x"), "服务端返回格式异常"},
        // Not a list of a card, not an integer of a write-off's result.
        {Reply::envelope({{"items", "x"}, {"id", "x"}}), "格式错误"},
        {Reply::json({{"code", 42221}, {"msg", "该券已核销"}}), "该券已核销"},
    };
    for (const auto& c : cases) {
        // Each reply is served on both POST paths, so verify and write-off are checked against the
        // same malformed answers.
        service.on("POST", kVerify, c.reply);
        service.on("POST", kWriteOff, c.reply);
        // An empty QByteArray stands in as the idempotency key; these cases look only at the
        // failure message.
        const QString voucher =
            failureOf(repository.verifyVoucher(QStringLiteral("internal"), QStringLiteral("A"), {}))
                .message();
        const QString card =
            failureOf(repository.writeOffGiftCard(QStringLiteral("A"), {})).message();
        EXPECT_TRUE(card.contains(QString::fromUtf8(c.message))) << card.toStdString();
        EXPECT_TRUE(voucher.contains(QString::fromUtf8(c.message))) << voucher.toStdString();
    }
}

TEST_F(PosRedemptionRepositoryTest, OnlyAMissingAnswerLeavesTheOutcomeUnknown) {
    // outcomeUnknown() is true for a failure with no status or with 502, and false for a service
    // code on a 200 or for a plain 403.
    EXPECT_TRUE(ApiException(QStringLiteral("超时")).outcomeUnknown());
    EXPECT_TRUE(ApiException(QStringLiteral("网关"), 502).outcomeUnknown());
    EXPECT_FALSE(
        ApiException(QStringLiteral("拒绝"), 200, 42221).outcomeUnknown());
    EXPECT_FALSE(
        ApiException(QStringLiteral("无权"), 403).outcomeUnknown());
    // Reply::dropped gives no answer at all, which the repository reports with the outcome
    // unknown.
    service.on("POST", kVerify, Reply::dropped());
    EXPECT_TRUE(failureOf(repository.verifyVoucher(
        QStringLiteral("internal"), QStringLiteral("A"), QByteArrayLiteral("k"))).outcomeUnknown());
    // A server error with the service's envelope is no refusal either: the work may be done.
    service.on("POST", kVerify, Reply::json({{"code", 500}, {"msg", "系统繁忙"}}, 500));
    const ApiException busy = failureOf(repository.verifyVoucher(
        QStringLiteral("internal"), QStringLiteral("A"), QByteArrayLiteral("k")));
    EXPECT_EQ(busy.message(), QStringLiteral("系统繁忙"));
    // Although the envelope carries a code and msg, the 500 status still leaves the outcome
    // unknown, while the message comes from msg.
    EXPECT_TRUE(busy.outcomeUnknown());
}

}  // namespace
