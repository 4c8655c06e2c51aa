#pragma once

#include "sim_sale_fixture.h"

#include "sim_clock.h"
#include "sim_database.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace simtest {

// The back-office lists (order history, payment records) over the demo merchant: places sales
// through the real checkout and moves them to the days a test needs in the data file.
class SimBooksTest : public SimSaleTest {
protected:
    static constexpr std::int64_t kCashierId = 2;
    static constexpr std::int64_t kOwnerId = 1;

    // The local day `offset` days from today as "YYYY-MM-DD" (-1: yesterday).
    static std::string dayText(int offset) {
        std::optional<sim::SimDay> day = sim::SimClock::localDay(sim::SimClock::today());
        for (int i = 0; i > offset && day; --i) {
            day = sim::SimClock::localDay(
                sim::SimClock::localDateTimeAt(day->startMs - 1).substr(0, 10));
        }
        EXPECT_TRUE(day.has_value());
        return day ? sim::SimClock::localDateTimeAt(day->startMs).substr(0, 10) : std::string();
    }

    // Local midnight at the start of the day "YYYY-MM-DD", in ms since the epoch.
    static std::int64_t startOf(const std::string& date) {
        const std::optional<sim::SimDay> day = sim::SimClock::localDay(date);
        EXPECT_TRUE(day.has_value()) << date;
        return day ? day->startMs : 0;
    }
    static std::int64_t endOf(const std::string& date) {
        const std::optional<sim::SimDay> day = sim::SimClock::localDay(date);
        EXPECT_TRUE(day.has_value()) << date;
        return day ? day->endMs : 0;
    }

    // A query value, every byte outside the unreserved set written as %XX.
    static std::string encoded(const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '~') {
                out.push_back(static_cast<char>(c));
            } else {
                char hex[4] = {};
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            }
        }
        return out;
    }

    // An amount sent as yuan, in fen; fails the test unless it is a JSON number exact to the fen.
    static std::int64_t fenOf(const nlohmann::json& amount) {
        EXPECT_TRUE(amount.is_number()) << amount.dump();
        if (!amount.is_number()) {
            return -1;
        }
        const double yuan = amount.get<double>();
        const auto fen = static_cast<std::int64_t>(std::llround(yuan * 100));
        EXPECT_EQ(yuan, static_cast<double>(fen) / 100.0) << amount.dump();
        return fen;
    }

    nlohmann::json checkout(const nlohmann::json& body) {
        return data(post(kMall + "/pos/checkout", body));
    }

    static nlohmann::json line(std::int64_t productId, std::int64_t quantity) {
        return {{"mall_product_id", productId}, {"quantity", quantity}};
    }

    // The order and its collection attempts now happened at `ms` (a paid order was paid then).
    void moveOrder(std::int64_t orderId, std::int64_t ms) {
        sim::SimDatabase file(_server->databaseFile());
        file.write([&](sim::SimConnection& db) {
            db.run(
                "UPDATE orders SET created_at = ?1, paid_at = CASE WHEN paid_at IS NULL THEN NULL "
                "ELSE ?1 END WHERE id = ?2",
                ms, orderId);
            db.run("UPDATE pay_records SET created_at = ? WHERE order_id = ?", ms, orderId);
        });
    }

    void switchShop(std::int64_t shopId) {
        data(post("/api/merchant/common/v1/sessions/switch_shop", {{"shop_id", shopId}}));
        if (_tillOpenAtStart) {
            openTill(_token);  // cash there goes to a till of that shop
        }
    }

    // The demo owner, signed in beside the cashier; super role, every code.
    std::string ownerToken() {
        if (_ownerToken.empty()) {
            _ownerToken = _client->token("admin", kAdminPassword);
            EXPECT_FALSE(_ownerToken.empty());
        }
        return _ownerToken;
    }

    std::string _ownerToken;
};

}  // namespace simtest
