#include "features/redemption/redemption_session.h"

#include "support/async.h"
#include "support/service_fixture.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using nlohmann::json;
using testsupport::await;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

const std::string kLookup = "/api/merchant/mall/v1/pos/vouchers/lookup";
const std::string kVerify = "/api/merchant/mall/v1/pos/vouchers/verify";
const std::string kCardLookup = "/api/merchant/mall/v1/pos/gift_cards/lookup";
const std::string kWriteOff = "/api/merchant/mall/v1/pos/gift_cards/write_off";

json voucher(const std::string& code) {
    return {
        {"voucher_code", code},
        {"source", "meituan"},
        {"template_name", "双人下午茶"},
        {"total", 39.9},
        {"items", {{{"mall_product_name", "葡式蛋挞"}, {"quantity", 1}, {"total_amount", 16}}}}};
}

Reply verified(const std::string& number) {
    return Reply::envelope({{"id", 1},
                            {"order_id", 77},
                            {"order_number", number},
                            {"total", 39.9},
                            {"items", json::array()}});
}

json giftCard(const std::string& status, const std::string& statusZh) {
    return {{"id", 3},
            {"card_no", "GC1"},
            {"status", status},
            {"status_zh", statusZh},
            {"template_name", "中秋礼盒卡"},
            {"items", json::array()}};
}

// Holds back the answers of a route until the test lets them go, so what the test does
// meanwhile surely happens while the call is under way.
class Gate {
public:
    void wait() {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return _open; });
    }
    void open() {
        std::lock_guard lock(_mutex);
        _open = true;
        _changed.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _open = false;
};

class RedemptionSessionTest : public ::testing::Test, public testsupport::ServiceFixture {
protected:
    void TearDown() override { gate.open(); }

    std::vector<std::string> keysSent(const std::string& path) const {
        std::vector<std::string> keys;
        for (const RecordedRequest& request : service.requests("POST", path)) {
            keys.push_back(request.header("idempotency-key"));
        }
        return keys;
    }

    Gate gate;
};

// Each way a write-off can end, and whether the next write-off of the same voucher goes under
// the first one's key: only while the outcome is unknown.
TEST_F(RedemptionSessionTest, eachOutcomeSaysHowItEndedAndWhetherTheKeyIsKept) {
    struct Case {
        const char* name;
        Reply answer;
        MoneyOutcome outcome;
        bool writtenOff;
        const char* message;  // "" for none
    };
    const std::vector<Case> cases = {
        {"done", verified("HX1"), MoneyOutcome::done, true, ""},
        {"refused", Reply::json({{"code", 50001}, {"msg", "美团核销失败"}}), MoneyOutcome::refused,
         false, "美团核销失败"},
        {"answer dropped", Reply::dropped(), MoneyOutcome::unknown, false,
         "上次核销结果未知，重新查询显示该券仍可核销，请确认后再核销"},
        {"gateway 502", Reply::json({{"msg", "bad gateway"}}, 502), MoneyOutcome::unknown, false,
         "上次核销结果未知，重新查询显示该券仍可核销，请确认后再核销"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        service.on("GET", kLookup, Reply::envelope(voucher("MT-1")));
        service.on("POST", kVerify, c.answer);
        VoucherSession session(api);
        QSignalSpy writtenOff(&session, &RedemptionSessionBase::writtenOff);
        const RedemptionCode typed{QStringLiteral("meituan"), QStringLiteral(" mt-1 ")};
        await(session.lookUp(typed));
        ASSERT_TRUE(session.found().has_value());
        const RedemptionCode intent = *session.foundIntent();
        EXPECT_EQ(intent, (RedemptionCode{QStringLiteral("meituan"), QStringLiteral("MT-1")}));

        await(session.writeOff(intent));
        EXPECT_EQ(session.lastOutcome(), c.outcome);
        EXPECT_EQ(writtenOff.count(), c.writtenOff ? 1 : 0);
        EXPECT_EQ(session.done().has_value(), c.writtenOff);
        EXPECT_EQ(session.message().value_or(QString()), QString::fromUtf8(c.message));
        EXPECT_FALSE(session.busy());
        EXPECT_FALSE(session.locked());
        const bool unknown = c.outcome == MoneyOutcome::unknown;
        // Unknown: the voucher was read again and is shown for a resend.
        EXPECT_EQ(service.requests("GET", kLookup).size(), unknown ? 2u : 1u);
        EXPECT_EQ(session.keyKept(), unknown);

        service.on("POST", kVerify, verified("HX2"));
        if (!session.found()) {
            await(session.lookUp(typed));
        }
        await(session.writeOff(intent));
        ASSERT_TRUE(session.done().has_value());
        const std::vector<std::string> keys = keysSent(kVerify);
        ASSERT_GE(keys.size(), 2u);
        EXPECT_FALSE(keys.front().empty());
        EXPECT_EQ(keys.back() == keys.front(), unknown);
        EXPECT_EQ(service.requests("POST", kVerify).back().json,
                  json({{"voucher_code", "MT-1"}, {"source", "meituan"}}));
    }
}

// A write-off is sent only for the code found, under the source it was found with.
TEST_F(RedemptionSessionTest, onlyTheCodeFoundIsWrittenOff) {
    service.on("GET", kLookup, Reply::envelope(voucher("MT-1")));
    service.on("POST", kVerify, verified("HX1"));
    VoucherSession session(api);
    const RedemptionCode other{QStringLiteral("meituan"), QStringLiteral("MT-2")};
    await(session.writeOff(other));  // nothing found yet
    const RedemptionCode typed{QStringLiteral("meituan"), QStringLiteral("MT-1")};
    await(session.lookUp(typed));
    await(session.writeOff(other));
    const RedemptionCode underAnother{QStringLiteral("douyin"), QStringLiteral("MT-1")};
    await(session.writeOff(underAnother));
    EXPECT_TRUE(service.requests("POST", kVerify).empty());
    EXPECT_TRUE(session.found().has_value());
}

// While the outcome is unknown and the code cannot be read, nothing else starts; "再查一次"
// that finds it still open unlocks it with the key kept.
TEST_F(RedemptionSessionTest, anUnknownOutcomeLocksUntilTheCodeIsReadAgain) {
    service.on("GET", kLookup,
               std::vector<Reply>{Reply::envelope(voucher("MT-1")),
                                  Reply::json({{"code", 42221}, {"msg", "该券已核销"}}),
                                  Reply::envelope(voucher("MT-1"))});
    // Qt sends a POST whose connection dropped once more by itself, under the same key.
    service.on("POST", kVerify, Reply::dropped());
    VoucherSession session(api);
    const RedemptionCode typed{QStringLiteral("internal"), QStringLiteral("MT-1")};
    await(session.lookUp(typed));
    const RedemptionCode intent = *session.foundIntent();
    await(session.writeOff(intent));
    EXPECT_TRUE(session.locked());
    EXPECT_EQ(session.message().value_or(QString()),
              QStringLiteral("核销结果未知，请到历史订单核对：该券已核销"));
    EXPECT_FALSE(session.found().has_value());

    // Locked: no other lookup, no reset, no write-off.
    const RedemptionCode another{QStringLiteral("internal"), QStringLiteral("OTHER")};
    await(session.lookUp(another));
    session.reset();
    EXPECT_EQ(service.requests("GET", kLookup).size(), 2u);
    EXPECT_TRUE(session.locked());
    EXPECT_TRUE(session.message().has_value());

    await(session.checkAgain());
    EXPECT_FALSE(session.locked());
    EXPECT_EQ(service.requests("GET", kLookup).at(2).queryValue("voucher_code"), "MT-1");
    EXPECT_EQ(session.message().value_or(QString()),
              QStringLiteral("上次核销结果未知，重新查询显示该券仍可核销，请确认后再核销"));
    ASSERT_TRUE(session.found().has_value());
    EXPECT_TRUE(session.keyKept());
    service.on("POST", kVerify, verified("HX1"));
    await(session.writeOff(intent));
    ASSERT_TRUE(session.done().has_value());
    const std::vector<std::string> keys = keysSent(kVerify);
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys.back(), keys.front());
    EXPECT_EQ(session.lastOutcome(), MoneyOutcome::done);
}

// A gift card read again and found used was written off by the lost sending: the session
// says so as if the answer had come.
TEST_F(RedemptionSessionTest, aCardReadAgainAndFoundUsedSettlesTheWriteOff) {
    json used = giftCard("used", "已核销");
    used["order_number"] = "LP1";
    service.on("GET", kCardLookup,
               std::vector<Reply>{Reply::envelope(giftCard("effective", "可使用")),
                                  Reply::json({{"msg", "upstream"}}, 503), Reply::envelope(used)});
    service.on("POST", kWriteOff, Reply::dropped());
    GiftCardSession session(api);
    QSignalSpy writtenOff(&session, &RedemptionSessionBase::writtenOff);
    const RedemptionCode typed{QString(), QStringLiteral("GC1")};
    await(session.lookUp(typed));
    const RedemptionCode intent = *session.foundIntent();
    await(session.writeOff(intent));
    ASSERT_TRUE(session.locked());
    EXPECT_TRUE(session.message().value_or(QString()).startsWith(
        QStringLiteral("核销结果未知，请稍后重新查询该卡：")));
    EXPECT_EQ(writtenOff.count(), 0);

    await(session.checkAgain());
    EXPECT_FALSE(session.locked());
    EXPECT_EQ(writtenOff.count(), 1);
    EXPECT_EQ(session.lastOutcome(), MoneyOutcome::done);
    ASSERT_TRUE(session.done().has_value());
    EXPECT_EQ(session.done()->orderNumber.value_or(QString()), QStringLiteral("LP1"));
    ASSERT_TRUE(session.found().has_value());
    EXPECT_TRUE(session.found()->used());
    EXPECT_FALSE(session.keyKept());
    EXPECT_FALSE(session.message().has_value());
    // Used: nothing more to write off.
    const std::size_t sent = service.requests("POST", kWriteOff).size();
    await(session.writeOff(intent));
    EXPECT_EQ(service.requests("POST", kWriteOff).size(), sent);
}

// Latest wins: an answer for a code typed before the current one is dropped, and so is one
// for a code the cashier has put aside.
TEST_F(RedemptionSessionTest, anOlderLookupsLateAnswerIsDropped) {
    service.on("GET", kLookup, [this](const RecordedRequest& request) {
        const std::string code = request.queryValue("voucher_code");
        if (code != "NEW") {
            gate.wait();
        }
        return Reply::envelope(voucher(code));
    });
    VoucherSession session(api);
    const RedemptionCode old{QStringLiteral("internal"), QStringLiteral("OLD")};
    const RedemptionCode fresh{QStringLiteral("internal"), QStringLiteral("NEW")};
    const RedemptionCode putAside{QStringLiteral("internal"), QStringLiteral("ASIDE")};
    QCoro::Task<> first = session.lookUp(old);
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kLookup).size() == 1u; }));
    EXPECT_TRUE(session.busy());
    await(session.lookUp(fresh));
    ASSERT_TRUE(session.found().has_value());
    EXPECT_EQ(session.found()->voucherCode, QStringLiteral("NEW"));
    EXPECT_FALSE(session.busy());

    gate.open();
    await(std::move(first));
    ASSERT_TRUE(session.found().has_value());
    EXPECT_EQ(session.found()->voucherCode, QStringLiteral("NEW"));
    EXPECT_EQ(session.foundIntent()->code, QStringLiteral("NEW"));

    // Put aside ("再核销一张", another source) while under way: nothing comes of it.
    service.on("GET", kLookup, [](const RecordedRequest&) {
        Reply slow = Reply::envelope(voucher("ASIDE"));
        slow.delay = std::chrono::milliseconds(200);
        return slow;
    });
    QCoro::Task<> aside = session.lookUp(putAside);
    EXPECT_TRUE(session.busy());
    session.reset();
    EXPECT_FALSE(session.busy());
    await(std::move(aside));
    EXPECT_FALSE(session.found().has_value());
    EXPECT_FALSE(session.busy());
}

// A code of spaces is no code: the session says so without a call.
TEST_F(RedemptionSessionTest, anEmptyCodeIsRefusedWithoutACall) {
    VoucherSession vouchers(api);
    GiftCardSession cards(api);
    const RedemptionCode spaces{QStringLiteral("internal"), QStringLiteral("  \t")};
    await(vouchers.lookUp(spaces));
    await(cards.lookUp(spaces));
    EXPECT_EQ(vouchers.message().value_or(QString()), QStringLiteral("请先输入或扫描券码"));
    EXPECT_EQ(cards.message().value_or(QString()), QStringLiteral("请先输入或扫描卡号"));
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace
