/*
 * Seeds the vouchers and gift cards of one shop from two constant tables. Each voucher becomes a
 * vouchers row followed by its voucher_items lines. Each gift card becomes a gift_cards row
 * followed by gift_card_items rows copied from that shop's products. Validity is stored as
 * whole-day offsets counted from today through dayEdge, so the seeded rows are current whenever
 * the seed runs. Each child row takes the id of the parent row just inserted, so a parent insert
 * must come right before its items.
 */
#include "sim_clock.h"
#include "sim_connection.h"
#include "sim_seed.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// Vouchers and gift cards of shop 1, so each source and each state can be tried on first
// start. Their validity is counted from the seeding day. Products are those of the sale seed
// (1 可口可乐 … 60 绍兴黄酒).

namespace sim {

namespace {

// Every seeded voucher, card and looked-up product belongs to this shop.
constexpr std::int64_t kShop = 1;

struct SeedLine {
    std::int64_t productId;
    std::int64_t quantity;
    std::int64_t amountFen;
};

// Whether a voucher is seeded as already written off; only MT20250009 is.
enum class Kept { unused, used };

struct SeedVoucher {
    std::string_view source;
    std::string_view code;
    std::int64_t templateId;
    std::string_view templateName;
    // Day offsets from today: a beginInDays of 7 gives a voucher not yet valid, and an endInDays
    // of -1 gives one that expired yesterday at 23:59:59.
    int beginInDays;
    int endInDays;
    Kept kept;
    std::initializer_list<SeedLine> lines;
};

// clang-format off
const SeedVoucher kVouchers[] = {
    {"internal", "NB88010001", 101, "本店早餐兑换券",       -30,  60, Kept::unused, {{49, 2, 1700}, {21, 1, 1350}}},
    {"internal", "66668888",   102, "本店可乐畅饮券",       -30,  60, Kept::unused, {{1, 2, 700}}},
    {"internal", "NB88010009", 101, "本店早餐兑换券",        7,   60, Kept::unused, {{49, 2, 1700}, {21, 1, 1350}}},
    {"meituan",  "66668888",   201, "美团·下午茶双人套餐",  -15,  45, Kept::unused, {{51, 1, 1600}, {22, 2, 1300}}},
    {"meituan",  "MT20250001", 202, "美团·啤酒畅饮套餐",    -15,  45, Kept::unused, {{54, 4, 2400}, {10, 2, 1500}}},
    {"meituan",  "MT20250002", 203, "美团·水果拼盘券",      -15,  45, Kept::unused, {{45, 1, 1290}, {47, 1, 1590}}},
    {"meituan",  "MT20250003", 202, "美团·啤酒畅饮套餐",    -15,  45, Kept::unused, {{54, 4, 2400}, {10, 2, 1500}}},
    {"meituan",  "MT20250009", 202, "美团·啤酒畅饮套餐",    -15,  45, Kept::used,   {{54, 4, 2400}, {10, 2, 1500}}},
    {"douyin",   "DY30000001", 301, "抖音·零食大礼包",      -10,  20, Kept::unused, {{16, 1, 2990}, {13, 2, 1780}}},
    {"douyin",   "DY30000002", 302, "抖音·早餐套餐",        -10,  20, Kept::unused, {{48, 1, 1290}, {20, 2, 900}}},
    {"douyin",   "DY30000009", 301, "抖音·零食大礼包",      -40,  -1, Kept::unused, {{16, 1, 2990}, {13, 2, 1780}}},
};
// clang-format on

struct SeedMaterial {
    std::int64_t productId;
    std::int64_t quantity;
};

struct SeedCard {
    std::string_view cardNo;
    std::optional<std::string_view> templateName;
    std::optional<int> beginInDays;
    std::optional<int> endInDays;
    // The number of days before today the card was used; a set value makes the card 'used', and no
    // value leaves it 'effective'.
    std::optional<int> usedDaysAgo;
    // An empty list, as for GC80000006, seeds a card with no items.
    std::initializer_list<SeedMaterial> materials;
};

// clang-format off
const SeedCard kCards[] = {
    {"GC80000001", "中秋礼盒卡",   -30,  335,          std::nullopt, {{26, 1}, {27, 1}}},
    {"GC80000002", std::nullopt,   -10,  std::nullopt, std::nullopt, {{19, 2}}},
    {"GC80000003", "年货礼品卡",   -60,  300,          3,            {{57, 2}}},
    {"GC80000004", "夏日水果卡",   -120, -1,           std::nullopt, {{46, 1}}},
    {"GC80000005", "新春礼品卡",   30,   395,          std::nullopt, {{54, 12}}},
    {"GC80000006", "员工福利卡",   -5,   360,          std::nullopt, {}},
    {"GC80000007", "中秋礼盒卡",   -30,  335,          std::nullopt, {{26, 1}, {27, 1}}},
};
// clang-format on

std::string dayEdge(int days, bool end) {
    // Keeps only the date part of the shifted local time and pins it to the first or last second
    // of that day; for example, -30 with end false gives the day thirty days ago at 00:00:00.
    return SimClock::localDateTime(days).substr(0, 10) + (end ? " 23:59:59" : " 00:00:00");
}

}  // namespace

void SimSeed::redemption(SimConnection& db, const SimOptions&) {
    for (const SeedVoucher& voucher : kVouchers) {
        const bool used = voucher.kept == Kept::used;
        // A used voucher records admin 1 as its user and a time two days back, in milliseconds; an
        // unused one leaves both null. Codes repeat across sources (66668888 is both internal and
        // meituan), so only the source tells those rows apart.
        db.run(
            "INSERT INTO vouchers (shop_id, source, code, template_id, template_name, begin_at, "
            "end_at, status, used_by, used_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            kShop, std::string(voucher.source), std::string(voucher.code), voucher.templateId,
            std::string(voucher.templateName), dayEdge(voucher.beginInDays, false),
            dayEdge(voucher.endInDays, true), used ? "used" : "unused",
            used ? std::optional<std::int64_t>(1) : std::nullopt,
            used ? std::optional<std::int64_t>(SimClock::nowMs() - 2 * 24 * 3600 * 1000LL)
                 : std::nullopt);
        // Read before any item insert, since each item insert moves the last inserted id.
        const std::int64_t voucherId = db.lastInsertId();
        for (const SeedLine& line : voucher.lines) {
            db.run(
                "INSERT INTO voucher_items (voucher_id, product_id, quantity, amount_fen) "
                "VALUES (?, ?, ?, ?)",
                voucherId, line.productId, line.quantity, line.amountFen);
        }
    }
    for (const SeedCard& card : kCards) {
        // Unset day offsets become null columns, as with the missing end of GC80000002.
        auto edge = [](std::optional<int> days, bool end) {
            return days ? std::optional<std::string>(dayEdge(*days, end)) : std::nullopt;
        };
        // Unlike a voucher's, a card's used_at is stored as local date-time text, not
        // milliseconds.
        const std::optional<std::string> usedAt =
            card.usedDaysAgo
                ? std::optional<std::string>(SimClock::localDateTime(-*card.usedDaysAgo))
                : std::nullopt;
        db.run(
            "INSERT INTO gift_cards (shop_id, card_no, template_name, begin_at, end_at, status, "
            "used_by, used_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            kShop, std::string(card.cardNo),
            card.templateName ? std::optional<std::string>(*card.templateName) : std::nullopt,
            edge(card.beginInDays, false), edge(card.endInDays, true),
            usedAt ? "used" : "effective", usedAt ? std::optional<std::int64_t>(1) : std::nullopt,
            usedAt);
        const std::int64_t cardId = db.lastInsertId();
        for (const SeedMaterial& material : card.materials) {
            // Copies id and name from the product; a product id not found in this shop inserts no
            // row and raises no error.
            db.run(
                "INSERT INTO gift_card_items (gift_card_id, material_id, material_name, quantity) "
                "SELECT ?, id, name, ? FROM products WHERE id = ? AND shop_id = ?",
                cardId, material.quantity, material.productId, kShop);
        }
    }
}

}  // namespace sim
