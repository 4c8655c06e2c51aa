/*
 * Checks how a points preview from the service is read and used, and how the repository asks the
 * service for one. The model tests feed JSON to PosPointsPreview::fromJson and compare its fields,
 * ratioInUse() and maxAmountLabel() with expected values, covering defaults, truncation,
 * saturation and wrong types. pointsDeductionFee is checked against a table of points, ratio and
 * fen. The repository tests register a canned reply for the preview path through ServiceFixture,
 * await PosPointsRepository::preview, then inspect the recorded GET request's query and the result
 * or failure message.
 */
#include "data/models/pos_points.h"
#include "core/api/json_reader.h"
#include "data/repositories/pos_points_repository.h"
#include "support/async.h"
#include "support/service_fixture.h"

#include <gtest/gtest.h>

#include <limits>

using nlohmann::json;
using testsupport::await;
using testsupport::Reply;

namespace {

// Every repository test both registers its reply and reads back requests under this path, so it
// has to match the path the repository calls.
const std::string kPreview = "/api/merchant/mall/v1/pos/points/preview";

TEST(PosPointsPreview, ReadsTheServiceReckoning) {
    // Strings under earn_ratio, max_deduction_percent and user_weixin_id don't make fromJson throw
    // here, while a string under any of the four counts does.
    const auto preview = PosPointsPreview::fromJson({{"points_enabled", true},
                                                     {"member_points", 1200},
                                                     {"deduction_ratio", 50},
                                                     {"max_deduction_points", 600},
                                                     {"max_deduction_amount", 12},
                                                     {"earn_ratio", "x"},
                                                     {"max_deduction_percent", "y"},
                                                     {"user_weixin_id", "z"}});
    EXPECT_TRUE(preview.pointsEnabled);
    EXPECT_EQ(preview.memberPoints, 1200);
    EXPECT_EQ(preview.deductionRatio, 50);
    EXPECT_EQ(preview.ratioInUse(), 50);
    EXPECT_EQ(preview.maxDeductionPoints, 600);
    // max_deduction_amount arrives in yuan and is held as Money in fen: 12 becomes Money(1200) and
    // prints with two decimals as 12.00.
    EXPECT_EQ(preview.maxDeductionAmount, Money(1200));
    EXPECT_EQ(preview.maxAmountLabel(), QStringLiteral("12.00"));
}

TEST(PosPointsPreview, MissingFieldsTakeDefaults) {
    // Non-object documents (null, array) read as a default preview, and so does an object whose
    // keys are null; the defaults are points off, ratio 100 and a zero amount.
    for (const json& data : {json::object(), json(nullptr), json::array(),
                             json{{"points_enabled", nullptr}, {"member_points", nullptr}}}) {
        const auto preview = PosPointsPreview::fromJson(data);
        // Equality with a default-built preview checks every field took its default, not only the
        // three checked below.
        EXPECT_EQ(preview, PosPointsPreview()) << data.dump();
        EXPECT_FALSE(preview.pointsEnabled);
        EXPECT_EQ(preview.deductionRatio, 100);
        EXPECT_EQ(preview.maxAmountLabel(), QStringLiteral("0.00"));
    }
}

TEST(PosPointsPreview, OnlyJsonTrueEnablesPoints) {
    // The number 1, the string "true" and an object all leave points off; only a JSON boolean true
    // counts.
    for (const json& value : {json(1), json("true"), json(false), json::object()}) {
        EXPECT_FALSE(PosPointsPreview::fromJson({{"points_enabled", value}}).pointsEnabled)
            << value.dump();
    }
}

// Fractional counts are truncated toward zero rather than rounded: 99.9 gives 99, 2.5 gives 2 and
// -3.7 gives -3.
TEST(PosPointsPreview, CountsAreCutToWholeNumbers) {
    const auto preview = PosPointsPreview::fromJson({{"member_points", 99.9},
                                                     {"deduction_ratio", 2.5},
                                                     {"max_deduction_points", -3.7},
                                                     {"max_deduction_amount", 0.285}});
    EXPECT_EQ(preview.memberPoints, 99);
    EXPECT_EQ(preview.deductionRatio, 2);
    EXPECT_EQ(preview.maxDeductionPoints, -3);
    // 0.285 yuan read from a double lands on 28 fen, while pointsDeductionFee below turns the
    // exact 57/200 into 29 fen.
    EXPECT_EQ(preview.maxAmountLabel(), QStringLiteral("0.28"));
    // Counts beyond the qint64 range saturate at its maximum instead of wrapping, both for a huge
    // double and for the largest unsigned 64-bit value.
    EXPECT_EQ(PosPointsPreview::fromJson({{"member_points", 1e30}}).memberPoints,
              std::numeric_limits<qint64>::max());
    EXPECT_EQ(PosPointsPreview::fromJson({{"member_points", 18446744073709551615u}}).memberPoints,
              std::numeric_limits<qint64>::max());
}

TEST(PosPointsPreview, RatioInUseFallsBackToOneHundred) {
    // ratioInUse() replaces an absent ratio, or one that truncates to zero or below, with 100; 0.9
    // falls back because it truncates to 0 first.
    const struct {
        json data;
        qint64 ratio;
    } cases[] = {
        {json::object(), 100},
        {{{"deduction_ratio", 0}}, 100},
        {{{"deduction_ratio", 0.9}}, 100},
        {{{"deduction_ratio", -5}}, 100},
        {{{"deduction_ratio", 1}}, 1},
        {{{"deduction_ratio", 3}}, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PosPointsPreview::fromJson(c.data).ratioInUse(), c.ratio) << c.data.dump();
    }
    // The static overload takes an optional preview, so a caller without a preview yet also gets
    // 100.
    EXPECT_EQ(PosPointsPreview::ratioInUse(std::nullopt), 100);
    EXPECT_EQ(PosPointsPreview::ratioInUse(PosPointsPreview::fromJson({{"deduction_ratio", 8}})),
              8);
}

// Strings, booleans, arrays and objects under any count throw JsonFormatError instead of taking a
// default, unlike null or absent keys.
TEST(PosPointsPreview, ANonNumberMakesItUnreadable) {
    for (const char* key :
         {"member_points", "deduction_ratio", "max_deduction_points", "max_deduction_amount"}) {
        for (const json& value : {json("12"), json(true), json::array({1}), json::object()}) {
            EXPECT_THROW(PosPointsPreview::fromJson({{key, value}}), JsonFormatError)
                << key << " = " << value.dump();
        }
    }
}

// The fee is points divided by ratio yuan, worked in whole numbers and rounded to the nearest fen
// with halves away from zero; for example 10 points at ratio 3 is 1000/3 = 333.3 fen, giving 333.
TEST(PointsDeductionFee, PointsOverRatioInFenHalfAwayFromZero) {
    const struct {
        qint64 points;
        qint64 ratio;
        qint64 fen;
    } cases[] = {
        {250, 100, 250},                               // 2.50
        {10, 3, 333},                                  // 3.333… → 3.33
        {20, 3, 667},                                  // 6.666… → 6.67
        {1, 200, 1},                                   // 0.005 → 0.01: a half goes up
        {1, 201, 0},                                   // just under a half
        {57, 200, 29},                                 // 0.285 exactly: no floating-point loss
        {1, 8, 13},                                    // 0.125 → 0.13
        {0, 100, 0},     {-5, 100, 0}, {300, 0, 300},  // no ratio: one hundred per yuan
        {300, -1, 300},  {7, 1, 700},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pointsDeductionFee(c.points, c.ratio), Money(c.fen))
            << c.points << " at " << c.ratio;
    }
    // At ratio 1 the largest qint64 point count would exceed any amount, so the fee is clamped to
    // Money::kLimit.
    EXPECT_EQ(pointsDeductionFee(std::numeric_limits<qint64>::max(), 1), Money(Money::kLimit));
}

class PosPointsRepositoryTest : public ::testing::Test, protected testsupport::ServiceFixture {
protected:
    // The repository is built on the fixture's api, so its requests land in the fake service's
    // log.
    PosPointsRepository points{api};
};

TEST_F(PosPointsRepositoryTest, AsksWithAmountPendingPointsAndMember) {
    service.on("GET", kPreview,
               Reply::envelope({{"points_enabled", true},
                                {"member_points", 800},
                                {"deduction_ratio", 100},
                                {"max_deduction_points", 500},
                                {"max_deduction_amount", 5.0}}));
    const struct {
        std::optional<qint64> member;
        Money amount;
        qint64 pending;
        std::string amountText;
        std::string memberText;  // "" when not sent
    } cases[] = {
        {42, Money(1250), 300, "12.5", "42"},
        {std::nullopt, Money(100), 0, "1.0", ""},
        {7, Money(3), 0, "0.03", "7"},
        {9, Money(123456), 15, "1234.56", "9"},
    };
    for (const auto& c : cases) {
        // One reply serves every case; clearing the log lets each case see only its own GET.
        service.clearRequests();
        const auto preview = await(points.preview(c.member, c.amount, c.pending));
        EXPECT_EQ(preview.maxDeductionPoints, 500);
        EXPECT_EQ(preview.maxAmountLabel(), QStringLiteral("5.00"));
        const auto requests = service.requests("GET", kPreview);
        ASSERT_EQ(requests.size(), 1u);
        const auto& request = requests[0];
        // The amount goes as yuan text: 1250 fen as 12.5, 100 fen as 1.0 and 3 fen as 0.03.
        EXPECT_EQ(request.queryValue("amount"), c.amountText);
        EXPECT_EQ(request.queryValue("pending_points"), std::to_string(c.pending));
        EXPECT_EQ(request.queryValue("user_weixin_id"), c.memberText);
        // With no member the user_weixin_id key is left out of the query rather than sent empty,
        // so the query holds two keys instead of three.
        EXPECT_EQ(request.query.count("user_weixin_id"), c.member ? 1u : 0u);
        EXPECT_EQ(request.query.size(), c.member ? 3u : 2u);
    }
}

TEST_F(PosPointsRepositoryTest, PendingPointsDefaultToZero) {
    service.on("GET", kPreview, Reply::envelope(json::object()));
    // Called with two arguments, so the pending points take their default and still go out as
    // pending_points=0.
    const auto preview = await(points.preview(std::nullopt, Money(100)));
    EXPECT_FALSE(preview.pointsEnabled);
    EXPECT_EQ(preview.ratioInUse(), 100);
    ASSERT_EQ(service.requests("GET", kPreview).size(), 1u);
    EXPECT_EQ(service.requests("GET", kPreview)[0].queryValue("pending_points"), "0");
}

// Null, array or number data and an envelope with no data fail with the preview's own generic
// message; a string count yields the reader's format error text; a service error code passes its
// msg through.
TEST_F(PosPointsRepositoryTest, Failures) {
    const struct {
        Reply reply;
        const char* message;
    } cases[] = {
        {Reply::envelope(nullptr), "积分试算返回异常"},
        {Reply::envelope(json::array({json::object()})), "积分试算返回异常"},
        {Reply::envelope(100), "积分试算返回异常"},
        {Reply::json({{"code", 0}}), "积分试算返回异常"},
        {Reply::envelope({{"member_points", "800"}}), "格式错误"},
        {Reply::json({{"code", 40401}, {"msg", "会员不存在"}}), "会员不存在"},
    };
    for (const auto& c : cases) {
        service.on("GET", kPreview, c.reply);
        // The check uses contains, so the failure message may carry more text around the expected
        // part.
        const QString message = failureOf(points.preview(1, Money(100))).message();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << message.toStdString();
    }
}

}  // namespace
