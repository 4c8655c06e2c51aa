/*
 * Checks the shift models, the display rows built from a shift summary, and the repository that
 * opens, closes and reports shifts. The helpers labelsOf and rowNamed reduce summaryRows output to
 * its labels or find one row, so tests can check which rows appear, in what order, and with what
 * values. Summary tests cover the thresholds for the unsettled gap and the cash difference and how
 * amounts print through Money in fen. Repository tests use ServiceFixture to check the exact JSON
 * bodies and query sent, and that malformed envelopes fail with each call's own message.
 */
#include "core/api/api_exception.h"
#include "core/api/json_reader.h"
#include "data/models/pos_shift.h"
#include "data/repositories/pos_shift_repository.h"
#include "features/shifts/shift_summary_rows.h"
#include "support/async.h"
#include "support/service_fixture.h"

#include <gtest/gtest.h>

#include <functional>

using nlohmann::json;
using testsupport::await;
using testsupport::Reply;

namespace {

const std::string kShifts = "/api/merchant/mall/v1/shift_records";
// The current and close paths are built on the shift list path, so closing shift 7 posts to
// kShifts plus /7/close.
const std::string kCurrent = kShifts + "/current";
const std::string kDaily = "/api/merchant/mall/v1/reports/daily";

// Labels are collected in row order, so comparing with a QStringList checks both which rows exist
// and their order.
QStringList labelsOf(const QList<SummaryRow>& rows) {
    QStringList labels;
    for (const SummaryRow& row : rows) {
        labels << row.label;
    }
    return labels;
}

// Returns a pointer into rows, valid only while that list lives, or nullptr when no row has the
// label; the gap check relies on nullptr to test absence.
const SummaryRow* rowNamed(const QList<SummaryRow>& rows, const QString& label) {
    for (const SummaryRow& row : rows) {
        if (row.label == label) {
            return &row;
        }
    }
    return nullptr;
}

TEST(PosShiftSummary, ThresholdsOfTheUnsettledGapAndTheCashDifference) {
    const struct {
        double unsettled;
        bool gap;
    } gaps[] = {{0, false}, {0.0001, false}, {-0.0001, false}, {0.0002, true}, {-0.5, true}};
    for (const auto& c : gaps) {
        PosShiftSummary summary;
        summary.unsettledAmount = c.unsettled;
        EXPECT_EQ(summary.hasUnsettledGap(), c.gap) << c.unsettled;
        EXPECT_EQ(rowNamed(summaryRows(summary), QStringLiteral("未结清差额")) != nullptr, c.gap);
    }
    // The cash difference is judged in fen whatever its sign: below half a fen, such as 0.004, is
    // normal, one fen or more is abnormal, and an absent difference is normal.
    const struct {
        std::optional<double> difference;
        bool abnormal;
    } differences[] = {{std::nullopt, false}, {0.0, false}, {0.004, false}, {-0.004, false},
                       {0.01, true},          {-0.01, true}, {-0.5, true},
                       // A fen as a double sends it (115.51 - 115.5): shown as ¥0.01, so judged
                       // as one, in fen.
                       {0.009999999999999787, true}, {-0.009999999999999787, true}};
    for (const auto& c : differences) {
        PosShiftSummary summary;
        summary.cashDifference = c.difference;
        EXPECT_EQ(summary.cashDifferenceAbnormal(), c.abnormal) << c.difference.value_or(-99);
        // PosShift judges its cash difference on its own and has to agree with the summary for
        // every value.
        PosShift shift;
        shift.cashDifference = c.difference;
        EXPECT_EQ(shift.cashDifferenceAbnormal(), c.abnormal) << c.difference.value_or(-99);
        if (c.difference) {
            const QList<SummaryRow> rows = summaryRows(PosShiftSummary::fromJson(
                json{{"opening_cash", 0}, {"cash_difference", *c.difference}}));
            // The last row is the cash difference; its warn flag must be set exactly when the
            // value shown isn't ¥0.00, so display and judgement agree.
            EXPECT_EQ(rows.back().warn, rows.back().value != QStringLiteral("¥0.00"))
                << rows.back().value.toStdString();
        }
    }
}

TEST(PosShiftSummary, RowsFollowTheFiguresAndPrintThroughMoney) {
    // The string entry in pay_breakdown is skipped, leaving two payment rows; a zero discount and
    // a zero pending count leave their rows out.
    PosShiftSummary summary = PosShiftSummary::fromJson(json{
        {"order_count", 3},
        {"revenue", 0.1 + 0.2},  // 0.30000000000000004
        {"received_amount", 15.5},
        {"discount_amount", 0},
        {"pay_breakdown",
         {{{"label", "现金"}, {"count", 2}, {"amount", 15.5}}, "junk",
          {{"label", "微信支付"}, {"count", 1}, {"amount", 0.3}}}},
        {"pending_count", 0},
        {"pending_amount", 8},
        {"opening_cash", 100},
        {"cash_expected", 115.5},
        {"closing_cash", 115.5},
        {"cash_difference", -0.004},
    });
    const QList<SummaryRow> rows = summaryRows(summary);
    EXPECT_EQ(labelsOf(rows),
              (QStringList{"订单数", "营业额", "已收金额", "现金（2 笔）", "微信支付（1 笔）",
                           "期初备用金", "现金应有", "实点现金", "现金差异"}));
    // Money rows print ¥ with two decimals from the fen value, so the revenue of
    // 0.30000000000000004 shows as ¥0.30.
    EXPECT_EQ(rows[0].value, QStringLiteral("3 单"));
    EXPECT_EQ(rows[1], (SummaryRow{"营业额", "¥0.30", true}));
    // separatorBefore opens the payment block at its first row and the cash block at the opening
    // cash row; later rows inside a block have none.
    EXPECT_TRUE(rows[3].separatorBefore);
    EXPECT_FALSE(rows[4].separatorBefore);
    EXPECT_TRUE(rows[5].separatorBefore);
    // A difference below half a fen is no difference: never "¥-0.00".
    EXPECT_EQ(rows.back(), (SummaryRow{"现金差异", "¥0.00", true, false}));

    // The same summary is changed in place: a discount and a pending count add their rows, and the
    // pending row shows count and amount together.
    summary.discountAmount = 2.5;
    summary.pendingCount = 2;
    summary.cashDifference = -0.5;
    const QList<SummaryRow> more = summaryRows(summary);
    EXPECT_EQ(*rowNamed(more, QStringLiteral("优惠合计")), (SummaryRow{"优惠合计", "¥2.50", false, true}));
    EXPECT_EQ(*rowNamed(more, QStringLiteral("待收款")),
              (SummaryRow{"待收款", "2 笔 ¥8.00", false, true, true}));
    // A negative difference prints a distinct minus character before ¥, whereas the refund row
    // below uses a plain hyphen, so the two are not interchangeable in these comparisons.
    EXPECT_EQ(*rowNamed(more, QStringLiteral("现金差异")),
              (SummaryRow{"现金差异", "−¥0.50", true, true}));

    // Without the opening or the expected cash there is no cash section at all.
    PosShiftSummary noCash;
    noCash.closingCash = 100;
    noCash.cashDifference = 1;
    EXPECT_EQ(labelsOf(summaryRows(noCash)), (QStringList{"订单数", "营业额", "已收金额"}));
}

// Refunds and stored value have rows of their own, so the block says why the received amount
// is not the payment records' total and why revenue is not all the money taken.
TEST(PosShiftSummary, RefundsAndStoredValueShowBesideTheTakings) {
    // Stored value gets its own row after revenue, and a refund count brings both a refund row and
    // a net row after the received amount.
    const PosShiftSummary summary = PosShiftSummary::fromJson(json{
        {"order_count", 2},
        {"revenue", 30},
        {"stored_value_count", 1},
        {"stored_value_amount", 100},
        {"received_amount", 130.1},
        {"refund_count", 2},
        {"refunded_amount", 12.2},
    });
    const QList<SummaryRow> rows = summaryRows(summary);
    EXPECT_EQ(labelsOf(rows), (QStringList{"订单数", "营业额", "储值收入（1 笔）", "已收金额",
                                           "退款（2 笔）", "净收款"}));
    EXPECT_EQ(*rowNamed(rows, QStringLiteral("储值收入（1 笔）")),
              (SummaryRow{"储值收入（1 笔）", "¥100.00"}));
    EXPECT_EQ(*rowNamed(rows, QStringLiteral("退款（2 笔）")),
              (SummaryRow{"退款（2 笔）", "-¥12.20", false, true}));
    // 130.1 - 12.2 is 117.89999999999999 in doubles; in fen it is 11790.
    EXPECT_EQ(*rowNamed(rows, QStringLiteral("净收款")), (SummaryRow{"净收款", "¥117.90"}));

    // An older service sends neither: the block stays as it was.
    EXPECT_EQ(labelsOf(summaryRows(PosShiftSummary::fromJson(json{{"revenue", 1}}))),
              (QStringList{"订单数", "营业额", "已收金额"}));
}

TEST(PosShiftRecords, ReadTheAnswersWithTheirDefaults) {
    const PosShiftState none = PosShiftState::fromJson(json::object());
    EXPECT_FALSE(none.hasActiveShift);
    EXPECT_FALSE(none.shift || none.summary);
    // Only the JSON true means a running shift; the flag without a shift shows none.
    EXPECT_FALSE(PosShiftState::fromJson(json{{"has_active_shift", "true"}}).hasActiveShift);
    // showsActiveShift() needs the shift itself as well as the flag, so a bare true flag shows no
    // running shift.
    const PosShiftState flagOnly = PosShiftState::fromJson(json{{"has_active_shift", true}});
    EXPECT_TRUE(flagOnly.hasActiveShift);
    EXPECT_FALSE(flagOnly.showsActiveShift());

    const PosShift shift = PosShift::fromJson(
        json{{"id", 7}, {"status", "open"}, {"start_time", "2025-03-07 08:00:00"},
             {"opening_cash", 100}});
    EXPECT_TRUE(shift.isOpen());
    EXPECT_FALSE(shift.adminName || shift.adminId || shift.endTime || shift.closingCash);
    // With no operator name the label is only the prefix and its trailing space.
    EXPECT_EQ(shiftOperatorName(shift), QStringLiteral("操作员 "));
    // isOpen() matches open exactly, so case matters.
    EXPECT_FALSE(PosShift::fromJson(json{{"status", "OPEN"}}).isOpen());

    // shifts given as text reads as no shifts, while a summary given as text throws, so the two
    // fields differ in strictness.
    const PosDailyReport empty = PosDailyReport::fromJson(json{{"shifts", "none"}});
    EXPECT_EQ(empty.summary.orderCount, 0);
    EXPECT_TRUE(empty.shifts.isEmpty());
    EXPECT_THROW(PosDailyReport::fromJson(json{{"summary", "x"}}), JsonFormatError);
    EXPECT_THROW(PosShift::fromJson(json{{"id", "7"}}), JsonFormatError);
    EXPECT_THROW(PosShiftSummary::fromJson(json{{"revenue", "12"}}), JsonFormatError);
}

class PosShiftRepositoryTest : public ::testing::Test, protected testsupport::ServiceFixture {
protected:
    PosShiftRepository repository{api};
};

// Notes are trimmed and sent only if something remains: whitespace alone sends no notes key, and
// the padded note goes out trimmed.
TEST_F(PosShiftRepositoryTest, SendsExactAmountsAndOnlyRealNotes) {
    service.on("POST", kShifts, Reply::envelope({{"shift", {{"id", 7}, {"status", "open"}}}}));
    service.on("POST", kShifts + "/7/close",
               Reply::envelope({{"shift", {{"id", 7}, {"status", "closed"}}},
                                {"summary", {{"cash_difference", 0}}}}));
    EXPECT_EQ(await(repository.open(QStringLiteral("   "), Money(0))).id, 7);
    await(repository.open(QStringLiteral(" 早班 "), Money(10001)));
    const PosShiftClosed closed = await(repository.close(QString(), 7, Money(11550)));
    EXPECT_FALSE(closed.shift.isOpen());

    const auto opens = service.requests("POST", kShifts);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].json, (json{{"opening_cash", 0}}));
    // The raw body shows amounts sent as JSON numbers converted from fen: Money(0) becomes 0.0 and
    // Money(11550) becomes 115.5.
    EXPECT_EQ(opens[0].body, R"({"opening_cash":0.0})");
    // 10001 fen goes out as 100.01 yuan.
    EXPECT_EQ(opens[1].json, (json{{"opening_cash", 100.01}, {"notes", "早班"}}));
    EXPECT_EQ(service.requests("POST", kShifts + "/7/close").at(0).body,
              R"({"closing_cash":115.5})");
}

// The date query is zero-padded, so the seventh of March goes as 2025-03-07.
TEST_F(PosShiftRepositoryTest, AsksForTheDayWithTwoDigitMonthAndDay) {
    service.on("GET", kDaily, Reply::envelope({{"summary", {{"order_count", 2}}}}));
    EXPECT_EQ(await(repository.daily(QDate(2025, 3, 7))).summary.orderCount, 2);
    EXPECT_EQ(service.requests("GET", kDaily).at(0).queryValue("date"), "2025-03-07");
}

TEST_F(PosShiftRepositoryTest, MalformedAnswersFailWithTheirOwnMessage) {
    // Each case names one call, its path and the envelope data served; a null message asks only
    // that some message is given, as when a field fails the JSON reader.
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        json data;
        std::function<QCoro::Task<>(PosShiftRepository&)> call;
        const char* message;
    };
    // Each lambda drops the call's result so that all four fit one std::function type.
    auto current = [](PosShiftRepository& r) -> QCoro::Task<> { co_await r.current(); };
    auto open = [](PosShiftRepository& r) -> QCoro::Task<> {
        co_await r.open(QString(), Money(100));
    };
    auto close = [](PosShiftRepository& r) -> QCoro::Task<> {
        co_await r.close(QString(), 7, Money(100));
    };
    auto daily = [](PosShiftRepository& r) -> QCoro::Task<> {
        co_await r.daily(QDate(2025, 3, 7));
    };
    const Case cases[] = {
        {"currentList", "GET", kCurrent, json::array(), current, "班次返回异常"},
        {"currentBadField", "GET", kCurrent, {{"shift", {{"id", "7"}}}}, current, nullptr},
        {"openWithoutShift", "POST", kShifts, json::object(), open, "开班返回异常"},
        {"openShiftNotObject", "POST", kShifts, {{"shift", 7}}, open, "开班返回异常"},
        {"closeWithoutSummary", "POST", kShifts + "/7/close", {{"shift", json::object()}}, close,
         "交班返回异常"},
        {"closeNull", "POST", kShifts + "/7/close", nullptr, close, "交班返回异常"},
        {"dailyList", "GET", kDaily, json::array(), daily, "日结返回异常"},
        {"dailySummaryText", "GET", kDaily, {{"summary", "x"}}, daily, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.on(c.method, c.path, Reply::envelope(c.data));
        const ApiException error = failureOf(c.call(repository));
        if (c.message) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        } else {
            EXPECT_FALSE(error.message().isEmpty());
        }
    }
}

}  // namespace
