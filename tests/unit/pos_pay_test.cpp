/*
 * Tests collecting payment for an order: charging a scanned payment code, polling and cancelling
 * that charge, starting a QR collection and polling it, and booking a manual payment.
 * provesPayment decides whether a result shows the order paid. PosScanPay, PosWechatPay and
 * PosWechatPayStatus read the answers, each with its own defaults and its own fields that must
 * have the right type. The repository tests check each request's body or query, and that answers
 * which are not objects fail with a message specific to the call.
 */
#include "data/models/pos_pay.h"
#include "core/api/json_reader.h"
#include "data/repositories/pos_pay_repository.h"
#include "support/async.h"
#include "support/service_fixture.h"

#include <gtest/gtest.h>

using nlohmann::json;
using testsupport::await;
using testsupport::Reply;

namespace {

// Each call has its own path: POST calls carry a JSON body, and GET calls carry their arguments in
// the query.
const std::string kScanPay = "/api/merchant/mall/v1/pos/scan_pay";
const std::string kScanPayStatus = "/api/merchant/mall/v1/pos/scan_pay/status";
const std::string kScanPayCancel = "/api/merchant/mall/v1/pos/scan_pay/cancel";
const std::string kWechatPay = "/api/merchant/mall/v1/pos/wechat_pay";
const std::string kWechatPayStatus = "/api/merchant/mall/v1/pos/wechat_pay/status";
const std::string kManualPay = "/api/merchant/mall/v1/pos/manual_pay";

// Payment is proven when success is set, or when the result has not failed and a not_pay balance
// is given at no more than 0.0001, negatives included. 0.00011 is above that limit. A failure
// overrides even a zero balance, and success counts even with 12.5 still unpaid.
TEST(ProvesPayment, OnlySuccessOrANamedZeroBalanceOutsideAFailure) {
    const struct {
        bool success;
        bool failed;
        std::optional<double> notPay;
        bool paid;
    } cases[] = {
        {true, false, std::nullopt, true}, {true, false, 12.5, true},
        {false, false, 0.0, true},         {false, false, 0.0001, true},
        {false, false, -1.0, true},        {false, false, 0.00011, false},
        {false, false, 12.5, false},       {false, false, std::nullopt, false},
        {false, true, 0.0, false},         {false, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(provesPayment(c.success, c.failed, c.notPay), c.paid)
            << c.success << c.failed << c.notPay.value_or(-99);
    }
}

TEST(PosScanPay, ReadsTheChargeAnswer) {
    // The expected value is built from the id, status, message and not_pay; amount, paid_amount
    // and the trade numbers must not change the comparison.
    const PosScanPay pay = PosScanPay::fromJson({{"pay_record_id", 88},
                                                 {"pay_record_status", "user_paying"},
                                                 {"message", "请输入密码"},
                                                 {"not_pay", 12.5},
                                                 {"amount", 12.5},
                                                 {"paid_amount", 0},
                                                 {"out_trade_no", "X1"},
                                                 {"transaction_id", nullptr}});
    EXPECT_EQ(pay,
              (PosScanPay{88, QStringLiteral("user_paying"), QStringLiteral("请输入密码"), 12.5}));
    EXPECT_TRUE(pay.isUserPaying());
    EXPECT_FALSE(pay.isSettled());

    // An empty answer gets the status "pending", which counts as the user still paying and is not
    // settled.
    const PosScanPay empty = PosScanPay::fromJson(json::object());
    EXPECT_EQ(empty,
              (PosScanPay{std::nullopt, QStringLiteral("pending"), std::nullopt, std::nullopt}));
    EXPECT_TRUE(empty.isUserPaying());
    EXPECT_FALSE(empty.isSettled());
}

TEST(PosScanPay, StatusesAndProofOfPayment) {
    const struct {
        json data;
        bool success;
        bool failed;
        bool paying;
        bool settled;
    } cases[] = {
        {{{"pay_record_status", "success"}}, true, false, false, true},
        {{{"pay_record_status", "failed"}, {"not_pay", 0}}, false, true, false, false},
        {{{"pay_record_status", "not_found"}, {"not_pay", 0}}, false, true, false, false},
        {{{"pay_record_status", "pending"}}, false, false, true, false},
        {{{"pay_record_status", "user_paying"}, {"not_pay", 0}}, false, false, true, true},
        {{{"pay_record_status", "user_paying"}, {"not_pay", nullptr}}, false, false, true, false},
        {{{"pay_record_status", "closed"}}, false, false, false, false},
        {{{"pay_record_status", "closed"}, {"not_pay", 0.00005}}, false, false, false, true},
        {{{"pay_record_status", "SUCCESS"}}, false, false, false, false},
    };
    for (const auto& c : cases) {
        const PosScanPay pay = PosScanPay::fromJson(c.data);
        EXPECT_EQ(pay.isSuccess(), c.success) << c.data.dump();
        EXPECT_EQ(pay.isFailed(), c.failed) << c.data.dump();
        EXPECT_EQ(pay.isUserPaying(), c.paying) << c.data.dump();
        EXPECT_EQ(pay.isSettled(), c.settled) << c.data.dump();
    }
}

// Each reader checks its own set of fields. PosScanPay and PosWechatPay reject a non-integer
// pay_record_id and non-numeric not_pay, amount or paid_amount. PosWechatPayStatus checks only
// pay_record_id and not_pay, so text in amount or paid_amount passes.
TEST(PayRecords, FieldsOfTheWrongTypeMakeAnAnswerUnreadable) {
    for (const json& data :
         {json{{"pay_record_id", "88"}}, json{{"pay_record_id", 8.5}}, json{{"not_pay", "0"}},
          json{{"amount", "12"}}, json{{"paid_amount", true}}}) {
        EXPECT_THROW(PosScanPay::fromJson(data), JsonFormatError) << data.dump();
    }
    for (const json& data : {json{{"pay_record_id", "1"}}, json{{"amount", "12"}},
                             json{{"paid_amount", "0"}}, json{{"not_pay", "0"}}}) {
        EXPECT_THROW(PosWechatPay::fromJson(data), JsonFormatError) << data.dump();
    }
    for (const json& data : {json{{"pay_record_id", "1"}}, json{{"not_pay", "0"}}}) {
        EXPECT_THROW(PosWechatPayStatus::fromJson(data), JsonFormatError) << data.dump();
    }
    EXPECT_NO_THROW(PosWechatPayStatus::fromJson({{"amount", "12"}, {"paid_amount", "x"}}));
}

// code_url and qr_image are carried as text. An empty object must equal a default-constructed
// PosWechatPay.
TEST(PosWechatPay, ReadsTheCodeToShow) {
    EXPECT_EQ(PosWechatPay::fromJson({{"pay_record_id", 5},
                                      {"amount", 9},
                                      {"code_url", "weixin://wxpay/1"},
                                      {"qr_image", "data:image/png;base64,AAAA"},
                                      {"paid_amount", 0},
                                      {"not_pay", 9.0}}),
              (PosWechatPay{5, 9.0, QStringLiteral("weixin://wxpay/1"),
                            QStringLiteral("data:image/png;base64,AAAA")}));
    EXPECT_EQ(PosWechatPay::fromJson(json::object()), PosWechatPay());
}

// Unlike the scan charge, not_found is not a failure here, and it is also the default status.
// Settling still needs success or a named balance at or near zero: pending with 0.5 is unsettled,
// while not_found with 0 is settled.
TEST(PosWechatPayStatus, NotFoundIsWorthWaitingForAndOnlyANamedZeroBalanceIsPaid) {
    const struct {
        json data;
        bool failed;
        bool settled;
    } cases[] = {
        {json::object(), false, false},
        {{{"pay_record_status", "not_found"}, {"not_pay", 0}}, false, true},
        {{{"pay_record_status", "failed"}, {"not_pay", 0}}, true, false},
        {{{"pay_record_status", "success"}, {"not_pay", 3}}, false, true},
        {{{"pay_record_status", "pending"}}, false, false},
        {{{"pay_record_status", "pending"}, {"not_pay", 0.5}}, false, false},
    };
    for (const auto& c : cases) {
        const auto status = PosWechatPayStatus::fromJson(c.data);
        EXPECT_EQ(status.isFailed(), c.failed) << c.data.dump();
        EXPECT_EQ(status.isSettled(), c.settled) << c.data.dump();
    }
    EXPECT_EQ(PosWechatPayStatus::fromJson(json::object()).payRecordStatus,
              QStringLiteral("not_found"));
}

class PosPayRepositoryTest : public ::testing::Test, protected testsupport::ServiceFixture {
protected:
    PosPayRepository repository{api};
};

// Three stubs answer the charge, the status poll and the cancel, each with its own status.
TEST_F(PosPayRepositoryTest, ChargesAPaymentCodeAndFollowsIt) {
    service.on(
        "POST", kScanPay,
        Reply::envelope(
            {{"pay_record_id", 88}, {"pay_record_status", "user_paying"}, {"not_pay", 12.5}}));
    service.on("GET", kScanPayStatus,
               Reply::envelope({{"pay_record_id", 88}, {"pay_record_status", "success"}}));
    service.on(
        "POST", kScanPayCancel,
        Reply::envelope(
            {{"pay_record_id", 88}, {"pay_record_status", "failed"}, {"message", "已撤销"}}));

    const auto charged = await(repository.scanPay(7, QStringLiteral("134567890123456789")));
    EXPECT_EQ(charged.payRecordId, 88);
    EXPECT_TRUE(charged.isUserPaying());
    EXPECT_TRUE(await(repository.scanPayStatus(7, 88)).isSettled());
    const auto cancelled = await(repository.cancelScanPay(7, 88));
    EXPECT_TRUE(cancelled.isFailed());
    EXPECT_EQ(cancelled.message, QStringLiteral("已撤销"));

    const auto charges = service.requests("POST", kScanPay);
    ASSERT_EQ(charges.size(), 1u);
    // auth_code goes out as a JSON string, not a number.
    EXPECT_EQ(charges[0].json, json({{"order_id", 7}, {"auth_code", "134567890123456789"}}));
    const auto statuses = service.requests("GET", kScanPayStatus);
    ASSERT_EQ(statuses.size(), 1u);
    // The status poll sends both ids as query text.
    EXPECT_EQ(statuses[0].queryValue("order_id"), "7");
    EXPECT_EQ(statuses[0].queryValue("pay_record_id"), "88");
    const auto cancels = service.requests("POST", kScanPayCancel);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].json, json({{"order_id", 7}, {"pay_record_id", 88}}));
}

// The status stub answers not_found, which is neither failed nor settled.
TEST_F(PosPayRepositoryTest, StartsAQrCollectionAndAsksForItsStatus) {
    service.on("POST", kWechatPay,
               Reply::envelope({{"pay_record_id", 5}, {"amount", 9.9}, {"code_url", "wx://1"}}));
    service.on("GET", kWechatPayStatus, Reply::envelope({{"pay_record_status", "not_found"}}));

    const auto pay = await(repository.wechatPay(7));
    EXPECT_EQ(pay.payRecordId, 5);
    EXPECT_DOUBLE_EQ(pay.amount, 9.9);
    EXPECT_FALSE(await(repository.wechatPayStatus(7, 5)).isSettled());
    // Without a pay_record_id the poll sends only order_id; the second recorded request checks
    // that.
    EXPECT_FALSE(await(repository.wechatPayStatus(7)).isFailed());

    const auto starts = service.requests("POST", kWechatPay);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].json, json({{"order_id", 7}}));
    const auto statuses = service.requests("GET", kWechatPayStatus);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].queryValue("order_id"), "7");
    EXPECT_EQ(statuses[0].queryValue("pay_record_id"), "5");
    EXPECT_EQ(statuses[1].queryValue("order_id"), "7");
    EXPECT_EQ(statuses[1].query.count("pay_record_id"), 0u);
}

// The first answer is a bare string, yet manualPay still succeeds, because its data is never read.
TEST_F(PosPayRepositoryTest, BooksAnOrderAsPaidWithoutReadingTheAnswer) {
    service.on("POST", kManualPay, Reply::envelope("anything"));
    await(repository.manualPay(7, QStringLiteral("alipay")));
    const auto bookings = service.requests("POST", kManualPay);
    ASSERT_EQ(bookings.size(), 1u);
    EXPECT_EQ(bookings[0].json, json({{"order_id", 7}, {"payment_method", "alipay"}}));

    // An error reply's msg becomes the failure text unchanged.
    service.on("POST", kManualPay, Reply::json({{"code", 403}, {"msg", "无权记账"}}));
    EXPECT_EQ(failureOf(repository.manualPay(7, QStringLiteral("wepay"))).message(),
              QStringLiteral("无权记账"));
}

// Each call fails with its own fixed text when the data is not an object; the two status polls
// share one message.
TEST_F(PosPayRepositoryTest, AnswersThatAreNotObjectsFailWithTheirCallsText) {
    for (const json& data : {json(nullptr), json::array(), json("ok")}) {
        service.on("POST", kScanPay, Reply::envelope(data));
        service.on("GET", kScanPayStatus, Reply::envelope(data));
        service.on("POST", kScanPayCancel, Reply::envelope(data));
        service.on("POST", kWechatPay, Reply::envelope(data));
        service.on("GET", kWechatPayStatus, Reply::envelope(data));
        EXPECT_EQ(failureOf(repository.scanPay(1, QStringLiteral("1"))).message(),
                  QStringLiteral("扫码收款返回异常"));
        EXPECT_EQ(failureOf(repository.scanPayStatus(1, 2)).message(),
                  QStringLiteral("收款状态返回异常"));
        EXPECT_EQ(failureOf(repository.cancelScanPay(1, 2)).message(),
                  QStringLiteral("取消收款返回异常"));
        EXPECT_EQ(failureOf(repository.wechatPay(1)).message(), QStringLiteral("收款码返回异常"));
        EXPECT_EQ(failureOf(repository.wechatPayStatus(1, 2)).message(),
                  QStringLiteral("收款状态返回异常"));
    }
}

// Text in paid_amount makes the charge answer unreadable even when the status says success, and
// the message must name that field.
TEST_F(PosPayRepositoryTest, AnUnreadableAnswerFailsTheCall) {
    service.on("POST", kScanPay,
               Reply::envelope({{"pay_record_status", "success"}, {"paid_amount", "12.5"}}));
    const QString message = failureOf(repository.scanPay(1, QStringLiteral("1"))).message();
    EXPECT_NE(message, QStringLiteral("<no failure>"));
    EXPECT_TRUE(message.contains(QStringLiteral("paid_amount"))) << message.toStdString();
}

}  // namespace
