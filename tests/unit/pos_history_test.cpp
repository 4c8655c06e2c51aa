/*
 * Tests the POS order history. PosHistoryOrder reads one order from JSON, PosHistoryRepository
 * builds the paged list request and checks reprint replies, and DayRange turns a preset chip or a
 * picked day into a first and last date. The repository tests run against the ServiceFixture's
 * service. It answers registered method and path pairs and records each request so the tests can
 * inspect what was sent. The day-range test pins a daylight-saving time zone for its whole run
 * through TimeZoneScope.
 */
#include "core/api/api_exception.h"
#include "core/api/json_reader.h"
#include "data/models/pos_history_order.h"
#include "data/repositories/pos_history_repository.h"
#include "features/common/day_range.h"
#include "support/async.h"
#include "support/service_fixture.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <ctime>
#include <cstdlib>

using nlohmann::json;
using testsupport::await;
using testsupport::Reply;

namespace {

const std::string kOrders = "/api/merchant/mall/v1/mall_orders";

// The summary is the first item's product name plus a count of the object items. A non-list or an
// empty list gives the fixed no-items text. A non-object entry such as 7 is not counted, so three
// entries still read as 2 items.
TEST(PosHistoryOrder, SummaryNamesTheFirstItemAndCountsTheRest) {
    const struct {
        json items;
        const char* summary;
    } cases[] = {
        {json::array(), "无明细"},
        {"not a list", "无明细"},
        {{{{"mall_product_name", "可乐"}}}, "可乐"},
        {{{{"mall_product_name", "可乐"}}, {{"mall_product_name", "薯片"}}}, "可乐 等 2 项"},
        {{{{"mall_product_name", "可乐"}}, 7, {{"mall_product_name", "薯片"}}}, "可乐 等 2 项"},
    };
    for (const auto& c : cases) {
        const PosHistoryOrder order = PosHistoryOrder::fromJson({{"mall_order_items", c.items}});
        EXPECT_EQ(order.summaryLabel(), QString::fromUtf8(c.summary)) << c.items.dump();
    }
    const PosHistoryOrder order = PosHistoryOrder::fromJson(
        {{"id", 5}, {"total_fee", "12.345"}, {"status", "checkouted"}, {"order_type", "onsite"}});
    // Money holds cents: the text 12.345 comes out as 1235.
    EXPECT_EQ(order.totalFee, Money(1235));
    EXPECT_TRUE(order.isPaid() && order.isOnsite());
    // The order type is compared case-sensitively, so Onsite does not count as onsite.
    EXPECT_FALSE(PosHistoryOrder::fromJson({{"order_type", "Onsite"}}).isOnsite());
    // Whole-number fields must be JSON integers. A quoted id, or a quoted product id inside an
    // item, throws JsonFormatError instead of being converted.
    EXPECT_THROW(PosHistoryOrder::fromJson({{"id", "5"}}), JsonFormatError);
    EXPECT_THROW(PosHistoryOrder::fromJson({{"mall_order_items", {{{"mall_product_id", "9"}}}}}),
                 JsonFormatError);
}

class PosHistoryRepositoryTest : public ::testing::Test, protected testsupport::ServiceFixture {
protected:
    PosHistoryRepository repository{api};
};

// The page keeps only the object entries of data, so the string between them is dropped. total is
// read from total_count beside data, not from the number of entries.
TEST_F(PosHistoryRepositoryTest, AsksForOnePageOfTheDaysAndReadsTheTotal) {
    service.on("GET", kOrders,
               Reply::json({{"code", 0},
                            {"data", {{{"id", 1}}, "junk", {{"id", 2}}}},
                            {"total_count", 41}}));
    const PosHistoryPage page =
        await(repository.orders(QDate(2025, 3, 1), QDate(2025, 3, 7), QStringLiteral(" 可乐 "), 3));
    EXPECT_EQ(page.total, 41);
    ASSERT_EQ(page.orders.size(), 2);
    const auto sent = service.requests("GET", kOrders).at(0);
    // The search text is sent trimmed, the dates go out as year-month-day, and the page size is
    // fixed at 20.
    EXPECT_EQ(sent.queryValue("search_key"), "可乐");
    EXPECT_EQ(sent.queryValue("begin_at"), "2025-03-01");
    EXPECT_EQ(sent.queryValue("end_at"), "2025-03-07");
    EXPECT_EQ(sent.queryValue("page"), "3");
    EXPECT_EQ(sent.queryValue("per"), "20");

    // An empty search is still sent.
    await(repository.orders(QDate(2025, 3, 1), QDate(2025, 3, 1), QString(), 1));
    EXPECT_EQ(service.requests("GET", kOrders).at(1).query.count("search_key"), 1u);
}

// A reprint succeeds when data is null, missing or any object. An array, a string or a number is
// refused with the fixed reprint error, and the request is sent with an empty body.
TEST_F(PosHistoryRepositoryTest, AReprintIsConfirmedByNothingOrAnObject) {
    const std::string path = kOrders + "/9/print_order_page";
    for (const json& data : {json(nullptr), json::object(), json{{"printed", true}}}) {
        service.on("POST", path, Reply::envelope(data));
        EXPECT_NO_THROW(await(repository.reprint(9))) << data.dump();
    }
    service.on("POST", path, Reply::json({{"code", 0}, {"msg", "ok"}}));
    EXPECT_NO_THROW(await(repository.reprint(9)));
    for (const json& data : {json::array(), json("ok"), json(1)}) {
        service.on("POST", path, Reply::envelope(data));
        EXPECT_EQ(failureOf(repository.reprint(9)).message(), QStringLiteral("补打返回异常"))
            << data.dump();
    }
    EXPECT_TRUE(service.requests("POST", path).front().body.empty());
}

// Runs with the process's time zone set to `zone`, put back afterwards.
class TimeZoneScope {
public:
    // Records the previous TZ value and whether it was set at all before overriding it. tzset
    // makes the C library reread TZ, so local-time conversions follow the new zone at once.
    explicit TimeZoneScope(const char* zone) : _previous(qgetenv("TZ")), _had(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    // Restores the exact prior state: a TZ that was unset before is removed, not left set to an
    // empty value.
    ~TimeZoneScope() {
        if (_had) {
            qputenv("TZ", _previous);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    QByteArray _previous;
    bool _had;
};

// Days are counted as calendar days: the day after a spring-forward night is 23 hours long,
// and "today minus 24 hours" from its midnight would land on the day before yesterday.
TEST(DayRange, ChipsCountCalendarDaysAlsoAcrossADaylightSavingChange) {
    // The cases cover the day after each daylight-saving change, a week that crosses a month end,
    // and yesterday across a leap day. A week spans seven calendar days ending today.
    const TimeZoneScope zone("America/New_York");
    using Preset = DayRange::Preset;
    const struct {
        QDate today;
        Preset preset;
        QDate first;
        QDate last;
    } cases[] = {
        {QDate(2025, 3, 10), Preset::today, QDate(2025, 3, 10), QDate(2025, 3, 10)},
        {QDate(2025, 3, 10), Preset::yesterday, QDate(2025, 3, 9), QDate(2025, 3, 9)},
        {QDate(2025, 3, 10), Preset::week, QDate(2025, 3, 4), QDate(2025, 3, 10)},
        {QDate(2025, 11, 3), Preset::yesterday, QDate(2025, 11, 2), QDate(2025, 11, 2)},
        {QDate(2025, 3, 1), Preset::week, QDate(2025, 2, 23), QDate(2025, 3, 1)},
        {QDate(2024, 3, 1), Preset::yesterday, QDate(2024, 2, 29), QDate(2024, 2, 29)},
    };
    for (const auto& c : cases) {
        const DayRange range = DayRange::of(c.preset, c.today);
        EXPECT_EQ(range.first, c.first) << c.today.toString().toStdString();
        EXPECT_EQ(range.last, c.last) << c.today.toString().toStdString();
        EXPECT_EQ(range.preset, c.preset);
    }
}

// Moving the first day past the last drags the last day along to it, and moving the last day
// before the first drags the first back, so the range never inverts. Any picked day switches the
// preset to custom.
TEST(DayRange, APickedDayPushesTheOtherEndAlong) {
    const DayRange week = DayRange::of(DayRange::Preset::week, QDate(2025, 3, 10));
    const DayRange later = week.withFirst(QDate(2025, 3, 12));
    EXPECT_EQ(later, (DayRange{DayRange::Preset::custom, QDate(2025, 3, 12), QDate(2025, 3, 12)}));
    const DayRange earlier = week.withLast(QDate(2025, 3, 1));
    EXPECT_EQ(earlier, (DayRange{DayRange::Preset::custom, QDate(2025, 3, 1), QDate(2025, 3, 1)}));
    EXPECT_EQ(week.withFirst(QDate(2025, 3, 5)),
              (DayRange{DayRange::Preset::custom, QDate(2025, 3, 5), QDate(2025, 3, 10)}));
}

}  // namespace
