/*
 * Checks member search, member records and the points-deduction preview of the mall API. A helper
 * reduces a search answer to the list of member ids, and GoogleMock matchers compare it in order.
 * The search cases cover phone, nickname and real name, shop scoping, trimming, literal '%' and
 * paging. The record test pins JSON types, such as integer points and a float balance. The preview
 * cases show points capped both by what the member holds and by half the order, with points
 * switched off in shop 2.
 */
#include "sim_sale_fixture.h"

#include <gmock/gmock.h>

namespace {

using simtest::Answer;
using simtest::kMall;
using simtest::SimSaleTest;

class SimMemberTest : public SimSaleTest {
protected:
    // The query string is appended as given, so callers pass the leading '?' and any
    // percent-encoding themselves.
    std::vector<std::int64_t> search(const std::string& query) {
        std::vector<std::int64_t> ids;
        for (const auto& member : data(get(kMall + "/user_weixins" + query))) {
            ids.push_back(member["id"].get<std::int64_t>());
        }
        return ids;
    }
};

TEST_F(SimMemberTest, SearchMatchesPhoneNicknameAndRealName) {
    start();
    using ::testing::ElementsAre;
    // Texts in queries are percent-encoded as a client would send them.
    EXPECT_THAT(search("?search_key=13800000002"), ElementsAre(2));
    // Member 7 also has this digit run, but is in another shop, so it is left out.
    EXPECT_THAT(search("?search_key=000000"), ElementsAre(1, 2, 3, 4, 5, 6));  // shop 1 only
    EXPECT_THAT(search("?search_key=%E5%A8%9C%E5%A8%9C"), ElementsAre(2));     // 娜娜
    EXPECT_THAT(search("?search_key=%E8%B5%B5%E7%A3%8A"), ElementsAre(6));     // 赵磊
    // The encoded spaces around the digits do not stop the match, so the text is matched as if
    // trimmed, giving the same five phones as "138".
    EXPECT_THAT(search("?search_key=%20138000000%20"), ElementsAre(1, 2, 3, 4, 5));
    EXPECT_THAT(search("?search_key=%25"), ElementsAre());  // % is a character, not a wildcard
    EXPECT_THAT(search("?search_key=19999"), ElementsAre());

    Answer page = get(kMall + "/user_weixins?search_key=138&page=2&per=2");
    // total_count counts every match, here 5, while page 2 with 2 per page holds only the third
    // and fourth.
    EXPECT_EQ(page.body["total_count"], 5);
    EXPECT_THAT(search("?search_key=138&page=2&per=2"), ElementsAre(3, 4));
    expectRefused(get(kMall + "/user_weixins?per=zero"), 422, "每页条数应为正整数");
}

TEST_F(SimMemberTest, MemberRecordHasExactTypes) {
    start();
    const nlohmann::json member = data(get(kMall + "/user_weixins/1"));
    EXPECT_TRUE(member["id"].is_number_integer());
    EXPECT_EQ(member["real_name"], "张伟");
    EXPECT_EQ(member["phone"], "13800000001");
    EXPECT_TRUE(member["is_mall_member"].is_boolean());
    EXPECT_EQ(member["is_mall_member"], true);
    EXPECT_EQ(member["is_active_member"], true);
    EXPECT_TRUE(member["member_point"].is_number_integer());
    EXPECT_EQ(member["member_point"], 5200);
    // The balance is a JSON float even when whole, here 500.0.
    EXPECT_TRUE(member["available_balance"].is_number_float());
    EXPECT_DOUBLE_EQ(member["available_balance"].get<double>(), 500.0);
    EXPECT_TRUE(member["mall_member_level_id"].is_number_integer());
    EXPECT_EQ(member["mall_member_level_name"], "金卡会员");
    EXPECT_THAT(member["mall_member_end_at"].get<std::string>(),
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}"));

    const nlohmann::json expired = data(get(kMall + "/user_weixins/3"));
    EXPECT_EQ(expired["is_mall_member"], true);
    EXPECT_EQ(expired["is_active_member"], false);
    const nlohmann::json outsider = data(get(kMall + "/user_weixins/4"));
    EXPECT_EQ(outsider["is_mall_member"], false);
    EXPECT_EQ(outsider["is_active_member"], false);
    EXPECT_EQ(outsider["mall_member_end_at"], "");

    expectRefused(get(kMall + "/user_weixins/999"), 200, "会员不存在");
    expectRefused(get(kMall + "/user_weixins/7"), 200, "会员不存在");  // another shop's
}

TEST_F(SimMemberTest, PointsPreviewCapsByMemberPointsAndOrderShare) {
    start();
    struct Case {
        std::string query;
        std::int64_t memberPoints;
        std::int64_t maxPoints;
        double maxAmount;
    };
    const Case cases[] = {
        {"?amount=100&user_weixin_id=1", 5200, 5000, 50.0},  // half of the order
        {"?amount=100&user_weixin_id=2", 800, 800, 8.0},     // all the member has
        {"?amount=1&pending_points=0&user_weixin_id=1", 5200, 50, 0.5},
        {"?amount=0.01&user_weixin_id=1", 5200, 0, 0.0},
        {"?amount=100", 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const nlohmann::json preview = data(get(kMall + "/pos/points/preview" + c.query));
        EXPECT_EQ(preview["points_enabled"], true);
        EXPECT_TRUE(preview["deduction_ratio"].is_number_integer());
        EXPECT_EQ(preview["deduction_ratio"], 100);
        EXPECT_EQ(preview["member_points"], c.memberPoints);
        EXPECT_TRUE(preview["max_deduction_points"].is_number_integer());
        EXPECT_EQ(preview["max_deduction_points"], c.maxPoints);
        EXPECT_TRUE(preview["max_deduction_amount"].is_number());
        EXPECT_DOUBLE_EQ(preview["max_deduction_amount"].get<double>(), c.maxAmount);
    }
    expectRefused(get(kMall + "/pos/points/preview"), 422, "参数格式错误：amount 应为金额");
    expectRefused(get(kMall + "/pos/points/preview?amount=abc"), 422,
                  "参数格式错误：amount 应为金额");
    expectRefused(get(kMall + "/pos/points/preview?amount=-1"), 422,
                  "参数格式错误：amount 应为金额");
    expectRefused(get(kMall + "/pos/points/preview?amount=1&user_weixin_id=x"), 422,
                  "会员编号应为整数");
    expectRefused(get(kMall + "/pos/points/preview?amount=1&user_weixin_id=999"), 200,
                  "会员不存在");

    // The community shop does not use points.
    data(post("/api/merchant/common/v1/sessions/switch_shop", {{"shop_id", 2}}));
    const nlohmann::json off = data(get(kMall + "/pos/points/preview?amount=100&user_weixin_id=7"));
    EXPECT_EQ(off["points_enabled"], false);
    EXPECT_EQ(off["member_points"], 300);
    EXPECT_EQ(off["max_deduction_points"], 0);
}

}  // namespace
