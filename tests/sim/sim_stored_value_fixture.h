#pragma once

#include "sim_books_fixture.h"

#include "sim_database.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace simtest {

// Member cards and recharges sold through the real simulator: the sale calls with an optional
// Idempotency-Key, the member as the terminal re-reads it, and the QR settle call.
class SimStoredValueTest : public SimBooksTest {
protected:
    static inline const std::string kRecharges = kMall + "/pos/recharges";
    static inline const std::string kCards = kMall + "/pos/member_cards";
    static inline const std::string kSettle = "/api/sim/v1/wechat_pay/settle";

    // Seeded members of shop 1 (see the README).
    static constexpr std::int64_t kGold = 1;     // 张伟, 金卡会员, ¥500.00
    static constexpr std::int64_t kSilver = 2;   // 李娜, 银卡会员 ending in 180 days, ¥30.00
    static constexpr std::int64_t kExpired = 3;  // 王芳, 银卡会员 ended 30 days ago
    static constexpr std::int64_t kNotMall = 4;  // 刘洋, not a mall member
    static constexpr std::int64_t kNoName = 5;   // 小静, no real name, ¥20.00

    // An 18-digit payment code with the prefix that picks the simulated outcome.
    static std::string code(const char* prefix) {
        std::string digits(prefix);
        digits.resize(18, '7');
        return digits;
    }

    Answer postKeyed(const std::string& path, const nlohmann::json& body, const std::string& key) {
        if (key.empty()) {
            return post(path, body);
        }
        return _client->post(path, body.dump(), _token, {{"Idempotency-Key", key}});
    }

    nlohmann::json recharge(const nlohmann::json& body, const std::string& key = {}) {
        return data(postKeyed(kRecharges, body, key));
    }
    nlohmann::json rechargeStatus(const nlohmann::json& sale) {
        return data(get(kRecharges + "/status?pay_record_id=" + sale["pay_record_id"].dump() +
                        "&out_trade_no=" + sale["out_trade_no"].get<std::string>()));
    }
    nlohmann::json sellCard(const nlohmann::json& body, const std::string& key = {}) {
        return data(postKeyed(kCards, body, key));
    }
    nlohmann::json cardStatus(const nlohmann::json& sale) {
        return data(get(kCards + "/status?pay_record_id=" + sale["pay_record_id"].dump()));
    }

    nlohmann::json member(std::int64_t id) {
        return data(get(kMall + "/user_weixins/" + std::to_string(id)));
    }
    std::int64_t balanceFen(std::int64_t id) { return fenOf(member(id)["available_balance"]); }

    // The members of the shop found by the terminal's search.
    nlohmann::json search(const std::string& key) {
        return data(get(kMall + "/user_weixins?search_key=" + encoded(key)));
    }

    Answer settle(const nlohmann::json& orderId) { return post(kSettle, {{"order_id", orderId}}); }

    // Reads the status like the terminal's poller until it leaves the waiting states; the
    // delays under test are short, the limit only guards against a hang.
    static nlohmann::json pollWhileWaiting(const std::function<nlohmann::json()>& poll) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        nlohmann::json answer = poll();
        while ((answer["status"] == "user_paying" || answer["status"] == "pending") &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            answer = poll();
        }
        return answer;
    }

    // Edits the test's data file before the server starts.
    void editFile(const std::function<void(sim::SimConnection&)>& edit) {
        sim::SimDatabase file(std::filesystem::path(dataDir()) / "merchant-sim.db");
        file.write([&](sim::SimConnection& db) { edit(db); });
    }
};

}  // namespace simtest
