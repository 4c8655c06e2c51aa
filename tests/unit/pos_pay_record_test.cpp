/*
 * Tests the reading of payment records and their pages, and the repository call that lists them.
 * payRecordMethodLabel maps method codes to display labels. PosPayRecord::fromJson fills fields
 * tolerantly and derives the method label, status text and pending flag.
 * PosPayRecordPage::fromJson reads the totals and records while dropping entries that are not
 * objects. The repository tests check which query parameters are sent, and that a numeric field of
 * the wrong type fails the whole call with a message naming it.
 */
#include "core/api/json_reader.h"
#include "data/models/pos_pay_record.h"
#include "data/repositories/pos_pay_repository.h"
#include "support/async.h"
#include "support/service_fixture.h"

#include <gtest/gtest.h>

using nlohmann::json;
using testsupport::await;
using testsupport::Reply;

namespace {

// The records list is fetched with GET on this path, and the filters travel in the query string.
const std::string kRecords = "/api/merchant/mall/v1/pos_pay_records";

// Matching is exact and case-sensitive: "CASH" is not "cash" and is shown as given. Unknown codes
// also pass through, and only the empty code gets the unknown label.
TEST(PayRecordMethodLabel, NamesTheKnownCodesAndShowsAnyOtherAsItIs) {
    const struct {
        const char* code;
        const char* label;
    } cases[] = {{"cash", "现金"},   {"wxpay", "微信"},     {"alipay", "支付宝"},
                 {"moneybag", "余额"}, {"unionpay", "unionpay"}, {"CASH", "CASH"},
                 {"", "未知"}};
    for (const auto& c : cases) {
        EXPECT_EQ(payRecordMethodLabel(QString::fromUtf8(c.code)), QString::fromUtf8(c.label))
            << c.code;
    }
}

TEST(PosPayRecord, ReadsAPaymentAndShowsItsAmountThroughMoney) {
    // The sum 0.1 + 0.2 is a little above 0.3 as a double, yet the label must read "0.30". A null
    // mall_order_id, an object remark and a numeric trade_no must not stop the read.
    const PosPayRecord record = PosPayRecord::fromJson({{"id", 7},
                                                        {"mall_order_id", nullptr},
                                                        {"amount", 0.1 + 0.2},
                                                        {"payment_method", "wxpay"},
                                                        {"status", "success"},
                                                        {"out_trade_no", "M2025030700012"},
                                                        {"admin_name", "小王"},
                                                        {"created_at", "2025-03-07 10:12:00"},
                                                        {"trade_no", 12},
                                                        {"transaction_id", "4200"},
                                                        {"remark", {{"any", "thing"}}},
                                                        {"paid_at", nullptr}});
    EXPECT_EQ(record.amountLabel(), QStringLiteral("0.30"));
    EXPECT_EQ(record.paymentMethodLabel, QStringLiteral("微信"));
    EXPECT_EQ(record.statusText(), QStringLiteral("已收款"));
    EXPECT_EQ(record.outTradeNo, QStringLiteral("M2025030700012"));
    EXPECT_EQ(record.adminName, QStringLiteral("小王"));
    EXPECT_EQ(record.createdAt, QStringLiteral("2025-03-07 10:12:00"));
    EXPECT_FALSE(record.isPending());

    // Missing fields give an amount of "0.00" and the unknown method label. Status and createdAt
    // become empty strings, and the optional text fields become nullopt.
    const PosPayRecord empty = PosPayRecord::fromJson(json::object());
    EXPECT_EQ(empty.amountLabel(), QStringLiteral("0.00"));
    EXPECT_EQ(empty.paymentMethodLabel, QStringLiteral("未知"));
    EXPECT_EQ(empty.status, QString());
    EXPECT_EQ(empty.outTradeNo, std::nullopt);
    EXPECT_EQ(empty.adminName, std::nullopt);
    EXPECT_EQ(empty.createdAt, QString());

    // Text fields keep the text form of whatever the service put there.
    const PosPayRecord numbers =
        PosPayRecord::fromJson({{"out_trade_no", 123}, {"created_at", 12.0}, {"amount", -2.004}});
    EXPECT_EQ(numbers.outTradeNo, QStringLiteral("123"));
    EXPECT_EQ(numbers.createdAt, QStringLiteral("12.0"));
    // -2.004 rounds to two places and keeps its sign: "-2.00".
    EXPECT_EQ(numbers.amountLabel(), QStringLiteral("-2.00"));
}

// A non-empty payment_method_label is used as is. Otherwise the code goes through
// payRecordMethodLabel, so null or missing values end at the unknown label.
TEST(PosPayRecord, TheServicesMethodLabelWinsOverTheTable) {
    const struct {
        json data;
        const char* label;
    } cases[] = {
        {{{"payment_method", "cash"}, {"payment_method_label", "现金（钱箱）"}}, "现金（钱箱）"},
        {{{"payment_method", "cash"}}, "现金"},
        {{{"payment_method", "unionpay"}}, "unionpay"},
        {{{"payment_method_label", "银联"}}, "银联"},
        {{{"payment_method", nullptr}, {"payment_method_label", nullptr}}, "未知"},
        {json::object(), "未知"},
        // A blank label names nothing: the code's name is shown instead.
        {{{"payment_method", "alipay"}, {"payment_method_label", ""}}, "支付宝"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PosPayRecord::fromJson(c.data).paymentMethodLabel, QString::fromUtf8(c.label))
            << c.data.dump();
    }
}

// Only five exact lower-case words get status text, and any other word is shown unchanged. A null
// status gives empty text. isPending is true only for exactly "pending", not "PENDING".
TEST(PosPayRecord, StatusWordsAndPending) {
    const struct {
        json status;
        const char* text;
        bool pending;
    } cases[] = {{"success", "已收款", false}, {"pending", "待收款", true},
                 {"failed", "未完成", false},  {"refunded", "已退款", false},
                 {"refund_failed", "退款失败", false}, {"closed", "closed", false},
                 {"PENDING", "PENDING", false}, {nullptr, "", false}};
    for (const auto& c : cases) {
        const PosPayRecord record = PosPayRecord::fromJson({{"status", c.status}});
        EXPECT_EQ(record.statusText(), QString::fromUtf8(c.text)) << c.status.dump();
        EXPECT_EQ(record.isPending(), c.pending) << c.status.dump();
    }
}

// total_amount 1234.565 must show as "1234.57". The "junk" total and the entries 3 and null among
// the records are dropped, and the rest keep their order.
TEST(PosPayRecordPage, ReadsTotalsAndRecordsInOrderSkippingWhatIsNotAnObject) {
    const PosPayRecordPage page = PosPayRecordPage::fromJson(
        {{"total_count", 41},
         {"total_amount", 1234.565},
         {"totals",
          {{{"payment_method", "cash"}, {"label", "现金"}, {"amount", 34.5}},
           "junk",
           {{"label", "微信"}, {"amount", 1200.065}}}},
         {"records", {{{"amount", 1}}, 3, nullptr, {{"amount", 2.5}}}}});
    EXPECT_EQ(page.totalCount, 41);
    EXPECT_EQ(page.totalAmountLabel(), QStringLiteral("1234.57"));
    ASSERT_EQ(page.totals.size(), 2);
    EXPECT_EQ(page.totals[0].label, QStringLiteral("现金"));
    EXPECT_EQ(page.totals[0].amountLabel(), QStringLiteral("34.50"));
    EXPECT_EQ(page.totals[1].label, QStringLiteral("微信"));
    ASSERT_EQ(page.records.size(), 2);
    EXPECT_EQ(page.records[0].amountLabel(), QStringLiteral("1.00"));
    EXPECT_EQ(page.records[1].amountLabel(), QStringLiteral("2.50"));

    // Totals or records that are not arrays, or are null or missing, give empty lists instead of
    // an error. The count and amount fall back to 0 and "0.00".
    for (const json& lists : {json{{"totals", "x"}, {"records", {{"amount", 1}}}},
                              json{{"totals", nullptr}, {"records", nullptr}}, json::object()}) {
        const PosPayRecordPage read = PosPayRecordPage::fromJson(lists);
        EXPECT_TRUE(read.totals.isEmpty()) << lists.dump();
        EXPECT_TRUE(read.records.isEmpty()) << lists.dump();
        EXPECT_EQ(read.totalCount, 0);
        EXPECT_EQ(read.totalAmountLabel(), QStringLiteral("0.00"));
    }
}

// The repository is built from the fixture's `api` after both bases exist.
class PayRecordsRepositoryTest : public ::testing::Test, protected testsupport::ServiceFixture {
protected:
    PosPayRepository repository{api};
};

// A fixed date range is used in every case, so only the method, keyword and page vary.
TEST_F(PayRecordsRepositoryTest, SendsTheFiltersAndAlwaysTheKeywordAndTwentyPerPage) {
    service.on("GET", kRecords, Reply::envelope({{"total_count", 0}}));
    const struct {
        std::optional<QString> method;
        const char* keyword;
        int page;
        std::optional<std::string> sentMethod;
        std::string sentKeyword;
    } cases[] = {
        {std::nullopt, "", 1, std::nullopt, ""},
        {QStringLiteral("cash"), "  M2025 ", 3, "cash", "M2025"},
        {QStringLiteral(""), "微信 单号", 2, std::nullopt, "微信 单号"},
    };
    for (const auto& c : cases) {
        service.clearRequests();
        await(repository.records(c.method, QDate(2025, 3, 1), QDate(2025, 3, 7),
                                 QString::fromUtf8(c.keyword), c.page));
        const auto sent = service.requests("GET", kRecords);
        ASSERT_EQ(sent.size(), 1u);
        const auto& query = sent.front().query;
        // payment_method must appear exactly when a non-empty method was given.
        EXPECT_EQ(query.count("payment_method") == 1, c.sentMethod.has_value());
        if (c.sentMethod) {
            EXPECT_EQ(sent.front().queryValue("payment_method"), *c.sentMethod);
        }
        EXPECT_EQ(sent.front().queryValue("start_date"), "2025-03-01");
        EXPECT_EQ(sent.front().queryValue("end_date"), "2025-03-07");
        // The keyword is always sent, even when empty.
        ASSERT_EQ(query.count("keyword"), 1u);
        EXPECT_EQ(sent.front().queryValue("keyword"), c.sentKeyword);
        EXPECT_EQ(sent.front().queryValue("page"), std::to_string(c.page));
        EXPECT_EQ(sent.front().queryValue("per"), "20");
        // The total confirms nothing else goes out: five fixed keys plus payment_method when it
        // applies.
        EXPECT_EQ(query.size(), c.sentMethod ? 6u : 5u);
    }
}

// Data that is not an object gets one fixed message. A wrong-typed field gets a message naming the
// field and the kind it should be: integer for counts and ids, number for amounts. Nested fields
// are named without their path.
TEST_F(PayRecordsRepositoryTest, AnAnswerThatIsNotAPageOrHasAFieldOfTheWrongTypeFailsTheCall) {
    const struct {
        json data;
        const char* message;
    } cases[] = {
        {json::array(), "收款流水返回异常"},
        {nullptr, "收款流水返回异常"},
        {"records", "收款流水返回异常"},
        {{{"total_count", 1.5}}, "字段 total_count 格式错误：应为整数"},
        {{{"total_count", "3"}}, "字段 total_count 格式错误：应为整数"},
        {{{"total_amount", "12.5"}}, "字段 total_amount 格式错误：应为数字"},
        {{{"totals", {{{"amount", "1"}}}}}, "字段 amount 格式错误：应为数字"},
        {{{"records", {{{"amount", true}}}}}, "字段 amount 格式错误：应为数字"},
        {{{"records", {{{"id", "7"}}}}}, "字段 id 格式错误：应为整数"},
        {{{"records", {{{"mall_order_id", 7.5}}}}}, "字段 mall_order_id 格式错误：应为整数"},
    };
    for (const auto& c : cases) {
        service.on("GET", kRecords, Reply::envelope(c.data));
        // Each iteration stubs the path again, so the failure comes from that row's data.
        const ApiException error = failureOf(
            repository.records(std::nullopt, QDate(2025, 3, 7), QDate(2025, 3, 7), {}, 1));
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message)) << c.data.dump();
    }

    // After the failures, a well-typed answer still reads. The integer total_amount 3 is accepted
    // where a number is required.
    service.on("GET", kRecords,
               Reply::envelope({{"total_count", 2},
                                {"total_amount", 3},
                                {"records", {{{"id", 1}, {"mall_order_id", 9}, {"amount", 3}}}}}));
    const PosPayRecordPage page =
        await(repository.records(std::nullopt, QDate(2025, 3, 7), QDate(2025, 3, 7), {}, 1));
    EXPECT_EQ(page.totalCount, 2);
    ASSERT_EQ(page.records.size(), 1);
    EXPECT_EQ(page.records[0].amountLabel(), QStringLiteral("3.00"));
}

}  // namespace
