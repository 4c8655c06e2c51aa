/*
 * Tests how MemberRepository searches and fetches members on the merchant member endpoint, using a
 * ServiceFixture that answers each method and path with a canned Reply and records every request
 * it receives. Each test registers a reply with service.on, awaits the repository's future, then
 * checks either the decoded members or the failure's message, and the query that was actually
 * sent. Search trims the query, asks for page 1 of 20, drops list entries that are not objects and
 * sends nothing for a blank query; fetch puts the id in the path and sends no query.
 */
#include "data/repositories/member_repository.h"
#include "support/async.h"
#include "support/service_fixture.h"

#include <gtest/gtest.h>

using nlohmann::json;
using testsupport::await;
using testsupport::Reply;

namespace {

// The collection path; fetch appends "/<id>" to it.
const std::string kMembers = "/api/merchant/mall/v1/user_weixins";

class MemberRepositoryTest : public ::testing::Test, protected testsupport::ServiceFixture {
protected:
    // Built over the fixture's api, so every call it makes reaches the fixture's recorded service.
    MemberRepository members{api};
};

TEST_F(MemberRepositoryTest, SearchSendsTheTrimmedQueryForTheFirstTwenty) {
    // Of the five entries only the two objects become members; the string, the null and the nested
    // array are dropped without failing the search.
    service.on("GET", kMembers,
               Reply::envelope(json::array({{{"id", 7}, {"real_name", "王芳"}},
                                            "junk",
                                            nullptr,
                                            json::array({1}),
                                            {{"id", 9}, {"phone", "13800000009"}}})));
    // Only the outer spaces are trimmed: the space inside the number stays in the value sent.
    const auto found = await(members.search(QStringLiteral("  138 0000 ")));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, 7);
    EXPECT_EQ(found[0].displayName(), QStringLiteral("王芳"));
    EXPECT_EQ(found[1].id, 9);
    // The second member has neither real name nor nickname, so its phone is what displayName
    // shows.
    EXPECT_EQ(found[1].displayName(), QStringLiteral("13800000009"));

    const auto requests = service.requests("GET", kMembers);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].queryValue("search_key"), "138 0000");
    EXPECT_EQ(requests[0].queryValue("page"), "1");
    EXPECT_EQ(requests[0].queryValue("per"), "20");
    // Exactly three parameters, so no other filter goes along with the search.
    EXPECT_EQ(requests[0].query.size(), 3u);
}

TEST_F(MemberRepositoryTest, AnEmptyQueryAsksNothing) {
    service.on("GET", kMembers, Reply::envelope(json::array({{{"id", 1}}})));
    // Null, spaces-only and mixed whitespace all count as empty once trimmed.
    for (const QString& query : {QString(), QStringLiteral("   "), QStringLiteral("\t\n ")}) {
        EXPECT_TRUE(await(members.search(query)).empty());
    }
    // Not a single request reached the fixture for any of the three queries.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(MemberRepositoryTest, SearchFailures) {
    // The first case passes the service's own error msg through; the others are lists where one
    // entry has a wrongly typed field, which fails the whole search instead of dropping that
    // entry.
    const struct {
        Reply reply;
        const char* message;
    } cases[] = {
        {Reply::json({{"code", 40001}, {"msg", "查询太频繁"}}), "查询太频繁"},
        {Reply::envelope(json::array({{{"id", 1}}, {{"id", "2"}}})), "格式错误"},
        {Reply::envelope(json::array({{{"member_point", 1.5}}})), "格式错误"},
        {Reply::envelope(json::array({{{"is_mall_member", "yes"}}})), "格式错误"},
    };
    for (const auto& c : cases) {
        service.on("GET", kMembers, c.reply);
        // Only containment is checked, so the repository may add wording around the expected text.
        const QString message = failureOf(members.search(QStringLiteral("王"))).message();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << message.toStdString();
    }
}

TEST_F(MemberRepositoryTest, SearchOfANonListAnswerFindsNobody) {
    // An object where a list is expected gives an empty result, not a failure, unlike fetch, which
    // fails on a list.
    service.on("GET", kMembers, Reply::envelope({{"id", 1}}));
    EXPECT_TRUE(await(members.search(QStringLiteral("王"))).empty());
}

TEST_F(MemberRepositoryTest, FetchReadsTheMemberByItsId) {
    service.on("GET", kMembers + "/42",
               Reply::envelope({{"id", 42},
                                {"nickname", "小王"},
                                {"is_mall_member", true},
                                {"available_balance", "88.50"},
                                {"member_point", 300}}));
    const Member member = await(members.fetch(42));
    EXPECT_EQ(member.id, 42);
    EXPECT_EQ(member.nickname, QStringLiteral("小王"));
    // The balance text "88.50" is read as 8850 fen.
    EXPECT_EQ(member.availableBalance, Money(8850));
    EXPECT_EQ(member.memberPoint, 300);
    EXPECT_TRUE(member.balanceKnown);
    const auto requests = service.requests("GET", kMembers + "/42");
    ASSERT_EQ(requests.size(), 1u);
    // The id travels in the path alone; no query parameters are added.
    EXPECT_TRUE(requests[0].query.empty());
}

TEST_F(MemberRepositoryTest, FetchFailures) {
    // Null, a list or plain text where one member object is expected all give the same "member
    // info returned abnormally" message, a fractional id is a format error, and a 404 surfaces the
    // service's own msg.
    const struct {
        Reply reply;
        const char* message;
    } cases[] = {
        {Reply::envelope(nullptr), "会员信息返回异常"},
        {Reply::envelope(json::array({{{"id", 42}}})), "会员信息返回异常"},
        {Reply::envelope("42"), "会员信息返回异常"},
        {Reply::envelope({{"id", 4.2}}), "格式错误"},
        {Reply::json({{"code", 40401}, {"msg", "会员不存在"}}, 404), "会员不存在"},
    };
    for (const auto& c : cases) {
        service.on("GET", kMembers + "/42", c.reply);
        const QString message = failureOf(members.fetch(42)).message();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << message.toStdString();
    }
}

}  // namespace
