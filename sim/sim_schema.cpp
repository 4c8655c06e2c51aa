#include "sim_schema.h"

#include "sim_database.h"
#include "sim_seed.h"

#include <array>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

struct SchemaStep {
    const char* tables;
    void (*seed)(SimConnection&, const SimOptions&);
    // False for demo records that would stand among a used file's own as if they had happened
    // there: they go into fresh files only, while the tables reach every file.
    bool seedsUpgradedFiles = true;
};

constexpr const char* kAccountTables = R"sql(
CREATE TABLE shops (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    business_modules TEXT NOT NULL  -- JSON array of module codes, "mall" among them or not
);
CREATE TABLE permissions (
    code TEXT PRIMARY KEY,  -- "{module}.{action}"
    label TEXT NOT NULL
);
CREATE TABLE roles (
    id INTEGER PRIMARY KEY,
    code TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    is_super INTEGER NOT NULL DEFAULT 0  -- a super role holds every permission
);
CREATE TABLE role_permissions (
    role_id INTEGER NOT NULL REFERENCES roles(id) ON DELETE CASCADE,
    permission TEXT NOT NULL REFERENCES permissions(code) ON DELETE CASCADE,
    PRIMARY KEY (role_id, permission)
);
CREATE TABLE admins (
    id INTEGER PRIMARY KEY,
    username TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    name TEXT NOT NULL,
    nickname TEXT NOT NULL,
    role_id INTEGER NOT NULL REFERENCES roles(id),
    current_shop_id INTEGER REFERENCES shops(id)
);
CREATE TABLE admin_shops (
    admin_id INTEGER NOT NULL REFERENCES admins(id) ON DELETE CASCADE,
    shop_id INTEGER NOT NULL REFERENCES shops(id) ON DELETE CASCADE,
    PRIMARY KEY (admin_id, shop_id)
);
CREATE TABLE sessions (
    token_digest TEXT PRIMARY KEY,  -- the token itself is never stored
    admin_id INTEGER NOT NULL REFERENCES admins(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,  -- milliseconds since the epoch
    expires_at INTEGER NOT NULL
);
CREATE INDEX sessions_by_expiry ON sessions(expires_at);
)sql";

constexpr const char* kSaleTables = R"sql(
CREATE TABLE shop_features (
    shop_id INTEGER PRIMARY KEY REFERENCES shops(id) ON DELETE CASCADE,
    wx_pay_mode TEXT NOT NULL,            -- "qrcode", "scan" or "manual"
    manual_pay_enabled INTEGER NOT NULL,
    default_payment_method TEXT NOT NULL,
    camera_scan_enabled INTEGER NOT NULL,
    points_enabled INTEGER NOT NULL,
    points_ratio INTEGER NOT NULL,        -- points worth one yuan
    points_max_percent INTEGER NOT NULL,  -- share of an order that points may pay
    points_earn_ratio INTEGER NOT NULL
);
CREATE TABLE sub_shops (
    id INTEGER PRIMARY KEY,
    shop_id INTEGER NOT NULL REFERENCES shops(id) ON DELETE CASCADE,
    name TEXT NOT NULL
);
-- The store each operator works for, per shop.
CREATE TABLE admin_sub_shops (
    admin_id INTEGER NOT NULL REFERENCES admins(id) ON DELETE CASCADE,
    shop_id INTEGER NOT NULL REFERENCES shops(id) ON DELETE CASCADE,
    sub_shop_id INTEGER NOT NULL REFERENCES sub_shops(id) ON DELETE CASCADE,
    PRIMARY KEY (admin_id, shop_id)
);
CREATE TABLE categories (
    id INTEGER PRIMARY KEY,
    shop_id INTEGER NOT NULL REFERENCES shops(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    sort INTEGER NOT NULL,
    colour TEXT NOT NULL  -- "#rrggbb" of its generated pictures
);
CREATE TABLE products (
    id INTEGER PRIMARY KEY,
    shop_id INTEGER NOT NULL REFERENCES shops(id) ON DELETE CASCADE,
    category_id INTEGER NOT NULL REFERENCES categories(id),
    name TEXT NOT NULL,
    pinyin_abbr TEXT NOT NULL,
    pinyin_full TEXT NOT NULL,
    code TEXT NOT NULL,
    barcode TEXT NOT NULL UNIQUE,  -- EAN-13
    price_fen INTEGER NOT NULL,
    member_price_fen INTEGER,
    unit TEXT NOT NULL,
    spec TEXT,
    stock_managed INTEGER NOT NULL,
    stock INTEGER NOT NULL DEFAULT 0,
    sort INTEGER NOT NULL
);
CREATE INDEX products_by_shop ON products(shop_id, sort, id);
CREATE TABLE members (
    id INTEGER PRIMARY KEY,
    shop_id INTEGER NOT NULL REFERENCES shops(id) ON DELETE CASCADE,
    nickname TEXT NOT NULL,
    real_name TEXT NOT NULL,
    phone TEXT NOT NULL,
    avatar_url TEXT NOT NULL,
    is_mall_member INTEGER NOT NULL,
    level_id INTEGER NOT NULL,  -- 0: no paid level
    level_name TEXT NOT NULL,
    end_at TEXT NOT NULL,       -- "YYYY-MM-DD HH:MM:SS" local time, empty without a level
    points INTEGER NOT NULL,
    balance_fen INTEGER NOT NULL CHECK (balance_fen >= 0)
);
CREATE TABLE orders (
    id INTEGER PRIMARY KEY,
    shop_id INTEGER NOT NULL REFERENCES shops(id),
    sub_shop_id INTEGER,
    admin_id INTEGER NOT NULL,
    trade_no TEXT NOT NULL UNIQUE,
    user_weixin_id INTEGER REFERENCES members(id),
    pay_method TEXT NOT NULL,
    status TEXT NOT NULL,  -- "unpaid" or "paid"
    origin_fen INTEGER NOT NULL,
    item_discount_fen INTEGER NOT NULL,
    order_discount_fen INTEGER NOT NULL,
    round_off_fen INTEGER NOT NULL,
    points_used INTEGER NOT NULL,
    points_fen INTEGER NOT NULL,
    total_fen INTEGER NOT NULL,  -- what the customer pays
    paid_fen INTEGER NOT NULL,
    hold_id INTEGER,
    created_at INTEGER NOT NULL,  -- milliseconds since the epoch
    paid_at INTEGER
);
CREATE TABLE order_items (
    id INTEGER PRIMARY KEY,
    order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
    product_id INTEGER NOT NULL REFERENCES products(id),
    name TEXT NOT NULL,
    unit TEXT NOT NULL,
    unit_price_fen INTEGER NOT NULL,
    quantity INTEGER NOT NULL,
    origin_fen INTEGER NOT NULL,
    fee_fen INTEGER NOT NULL,  -- after line, order, rounding and points shares
    discount_type TEXT,
    discount_value TEXT
);
-- One attempt to collect an order. A simulated provider's answer is due at decide_at; the
-- outcome is applied when the record is next read, so no timer has to survive a restart.
CREATE TABLE pay_records (
    id INTEGER PRIMARY KEY,
    order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
    channel TEXT NOT NULL,  -- "scan", "qr", "manual", "cash" or "moneybag"
    pay_method TEXT NOT NULL,
    status TEXT NOT NULL,   -- "user_paying", "pending", "success" or "failed"
    message TEXT,
    amount_fen INTEGER NOT NULL,
    out_trade_no TEXT NOT NULL UNIQUE,
    transaction_id TEXT,
    code_url TEXT,
    decide_at INTEGER,       -- milliseconds since the epoch; none: never by itself
    outcome TEXT,            -- "success" or "failed" once decide_at has passed
    created_at INTEGER NOT NULL
);
CREATE INDEX pay_records_by_order ON pay_records(order_id, id);
)sql";

// Carts parked by the cashier. Only open holds are listed; a paid or voided one is kept for
// the record. Line and order discounts are kept as sent and given back as the hold's settings.
constexpr const char* kHoldTables = R"sql(
CREATE TABLE pos_holds (
    id INTEGER PRIMARY KEY,
    shop_id INTEGER NOT NULL REFERENCES shops(id) ON DELETE CASCADE,
    sub_shop_id INTEGER,  -- none when the operator had no store chosen
    admin_id INTEGER NOT NULL REFERENCES admins(id),
    trade_no TEXT NOT NULL UNIQUE,
    user_weixin_id INTEGER REFERENCES members(id),
    order_discount_type TEXT,
    order_discount_value TEXT,
    round_off TEXT,        -- "jiao", "yuan" or none
    total_fen INTEGER NOT NULL,
    item_count INTEGER NOT NULL,
    status TEXT NOT NULL,  -- "open", "paid" or "cancelled"
    order_id INTEGER REFERENCES orders(id),
    created_at TEXT NOT NULL,  -- "YYYY-MM-DD HH:MM:SS" local time, as shown
    created_ms INTEGER NOT NULL,
    closed_ms INTEGER
);
CREATE INDEX pos_holds_by_place ON pos_holds(shop_id, sub_shop_id, status, id);
CREATE TABLE pos_hold_items (
    id INTEGER PRIMARY KEY,
    hold_id INTEGER NOT NULL REFERENCES pos_holds(id) ON DELETE CASCADE,
    product_id INTEGER NOT NULL REFERENCES products(id),
    name TEXT NOT NULL,
    unit TEXT NOT NULL,
    fee_fen INTEGER NOT NULL,  -- the unit price the line was parked at
    quantity INTEGER NOT NULL,
    discount_type TEXT,
    discount_value TEXT
);
CREATE INDEX pos_hold_items_by_hold ON pos_hold_items(hold_id, id);
)sql";

// Cash-till shifts. An operator runs at most one shift per shop and store at a time; an
// operator without a store chosen works at a place of its own (store none), which the unique
// index writes as 0, an id no store has. A shift's takings are not stored: orders and
// collection attempts carry the shift that was running when they were made, and the figures
// are counted from them. Only what the operator typed and what the till should have held when
// it was counted are kept, so a closed shift's cash stays as it was reconciled.
constexpr const char* kShiftTables = R"sql(
CREATE TABLE pos_shifts (
    id INTEGER PRIMARY KEY,
    shop_id INTEGER NOT NULL REFERENCES shops(id) ON DELETE CASCADE,
    sub_shop_id INTEGER,
    admin_id INTEGER NOT NULL REFERENCES admins(id),
    status TEXT NOT NULL,  -- "open" or "closed"
    opening_fen INTEGER NOT NULL CHECK (opening_fen >= 0),
    closing_fen INTEGER CHECK (closing_fen >= 0),  -- counted; none while open
    expected_fen INTEGER,    -- what the till should have held when counted
    difference_fen INTEGER,  -- counted minus expected
    notes TEXT,
    closing_notes TEXT,
    closed_by INTEGER REFERENCES admins(id),
    start_time TEXT NOT NULL,  -- "YYYY-MM-DD HH:MM:SS" local time, as shown
    start_ms INTEGER NOT NULL,
    end_time TEXT,
    end_ms INTEGER
);
CREATE UNIQUE INDEX pos_shifts_one_running
    ON pos_shifts(admin_id, shop_id, coalesce(sub_shop_id, 0)) WHERE status = 'open';
CREATE INDEX pos_shifts_by_day ON pos_shifts(shop_id, start_ms, id);
ALTER TABLE orders ADD COLUMN shift_id INTEGER REFERENCES pos_shifts(id);
ALTER TABLE pay_records ADD COLUMN shift_id INTEGER REFERENCES pos_shifts(id);
CREATE INDEX orders_by_shift ON orders(shift_id);
CREATE INDEX orders_by_day ON orders(shop_id, created_at);
CREATE INDEX pay_records_by_shift ON pay_records(shift_id);
)sql";

// Order history and payment records. Orders are taken at the counter ("onsite") or come from
// the online mall ("online", "delivery"; the seeded history has a few), which the terminal
// lists but cannot reprint; every order of an older file was taken at the counter. A
// collection attempt keeps the operator who asked for the money; for the attempts of an older
// file that is the operator of the shift they were made in, else the order's, who booked cash
// and balance at checkout and mostly collected the rest. A paid online order has one attempt
// of channel "online", with no operator. Every reprint of a receipt is kept.
constexpr const char* kHistoryTables = R"sql(
ALTER TABLE orders ADD COLUMN order_type TEXT NOT NULL DEFAULT 'onsite';
ALTER TABLE pay_records ADD COLUMN admin_id INTEGER REFERENCES admins(id);
UPDATE pay_records SET admin_id = coalesce(
    (SELECT s.admin_id FROM pos_shifts s WHERE s.id = pay_records.shift_id),
    (SELECT o.admin_id FROM orders o WHERE o.id = pay_records.order_id));
CREATE INDEX pay_records_by_day ON pay_records(created_at, id);
CREATE TABLE order_prints (
    id INTEGER PRIMARY KEY,
    order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
    admin_id INTEGER NOT NULL REFERENCES admins(id),
    printed_at INTEGER NOT NULL  -- milliseconds since the epoch
);
CREATE INDEX order_prints_by_order ON order_prints(order_id, id);
)sql";

// Money paid back. Customers ask the online mall to refund an order line (after-sale
// requests, mall_refunds), which the merchant approves or rejects; the counter also refunds a
// payment it took, in full or in part. Either way every payout is one row of refunds, tied to
// the payment the money goes back through, the operator and the shift running at that
// operator's till. A payout that failed stays "failed" until a retry succeeds and keeps its
// amount claimed meanwhile: pay_records.refunded_fen is what the payment's refunds claim (paid
// back or waiting for a retry), so no refund can ever take more than the payment brought in.
// A POST that moves money keeps its answer under the caller's Idempotency-Key for a day, and
// sim_payout_faults queues failures of the simulated payment channels.
constexpr const char* kRefundTables = R"sql(
CREATE TABLE mall_refunds (
    id INTEGER PRIMARY KEY,
    shop_id INTEGER NOT NULL REFERENCES shops(id) ON DELETE CASCADE,
    order_id INTEGER NOT NULL REFERENCES orders(id),
    order_item_id INTEGER REFERENCES order_items(id),
    pay_record_id INTEGER NOT NULL REFERENCES pay_records(id),
    refund_no TEXT NOT NULL UNIQUE,
    refund_type TEXT NOT NULL,      -- "refund_only" or "return_refund"
    quantity INTEGER NOT NULL,
    amount_fen INTEGER NOT NULL CHECK (amount_fen > 0),
    reason TEXT,
    approval_status TEXT NOT NULL,  -- "pending", "success" or "fail"
    status TEXT NOT NULL,           -- payout: "PENDING", "PROCESSING", "SUCCESS", "ABNORMAL",
                                    -- "CLOSED"
    error_message TEXT,             -- why the last payout failed
    approved_by INTEGER REFERENCES admins(id),
    approved_at INTEGER,
    success_at INTEGER,
    created_at INTEGER NOT NULL     -- milliseconds since the epoch
);
CREATE INDEX mall_refunds_by_shop ON mall_refunds(shop_id, created_at, id);
CREATE TABLE refunds (
    id INTEGER PRIMARY KEY,
    shop_id INTEGER NOT NULL REFERENCES shops(id),
    pay_record_id INTEGER NOT NULL REFERENCES pay_records(id),
    order_id INTEGER NOT NULL REFERENCES orders(id),
    mall_refund_id INTEGER REFERENCES mall_refunds(id),  -- none: issued at the counter
    admin_id INTEGER REFERENCES admins(id),              -- who issued or approved it
    shift_id INTEGER REFERENCES pos_shifts(id),
    channel TEXT NOT NULL,  -- where the money goes: "cash", "moneybag", "wxpay" or "alipay"
    amount_fen INTEGER NOT NULL CHECK (amount_fen > 0),
    status TEXT NOT NULL,   -- "success" or "failed"
    reason TEXT,
    error_message TEXT,
    out_refund_no TEXT NOT NULL UNIQUE,
    created_at INTEGER NOT NULL,
    refunded_at INTEGER     -- when the money went back
);
CREATE INDEX refunds_by_pay_record ON refunds(pay_record_id, id);
CREATE INDEX refunds_by_shift ON refunds(shift_id);
CREATE INDEX refunds_by_day ON refunds(shop_id, refunded_at);
ALTER TABLE pay_records ADD COLUMN refunded_fen INTEGER NOT NULL DEFAULT 0
    CHECK (refunded_fen >= 0 AND refunded_fen <= amount_fen);
CREATE TABLE idempotency_keys (
    admin_id INTEGER NOT NULL REFERENCES admins(id) ON DELETE CASCADE,
    route TEXT NOT NULL,            -- method and path
    idempotency_key TEXT NOT NULL,
    request_digest TEXT NOT NULL,   -- of the body, so a key cannot stand for another request
    http_status INTEGER NOT NULL,
    code INTEGER NOT NULL,
    message TEXT NOT NULL,
    data TEXT NOT NULL,             -- JSON
    created_at INTEGER NOT NULL,
    PRIMARY KEY (admin_id, route, idempotency_key)
);
CREATE INDEX idempotency_keys_by_age ON idempotency_keys(created_at);
CREATE TABLE sim_payout_faults (
    id INTEGER PRIMARY KEY,
    message TEXT NOT NULL
);
)sql";

// Member cards and recharges sold at the counter (see sim_stored_value.h). A shop's card
// levels, its recharge plans and the limits of a typed recharge amount (a shop without a row
// of recharge_limits takes 0.01 to 100000 yuan). A sale is an orders row of order_type
// "recharge" or "member_card" with one row here of what was sold, copied from the plan or
// level as it was then; its outcome (the balance after, the card's end) is written when the
// payment is booked, and its being written is what keeps a sale from applying twice.
constexpr const char* kStoredValueTables = R"sql(
CREATE TABLE member_card_levels (
    id INTEGER PRIMARY KEY,
    shop_id INTEGER NOT NULL REFERENCES shops(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    price_fen INTEGER NOT NULL CHECK (price_fen >= 0),
    expiry_months INTEGER NOT NULL CHECK (expiry_months >= 0),  -- 0: never ends (长期有效)
    sort INTEGER NOT NULL
);
CREATE INDEX member_card_levels_by_shop ON member_card_levels(shop_id, sort, id);
CREATE TABLE recharge_plans (
    id INTEGER PRIMARY KEY,
    shop_id INTEGER NOT NULL REFERENCES shops(id) ON DELETE CASCADE,
    amount_fen INTEGER NOT NULL CHECK (amount_fen > 0),
    bonus_fen INTEGER NOT NULL CHECK (bonus_fen >= 0),
    title TEXT NOT NULL,
    sort INTEGER NOT NULL
);
CREATE INDEX recharge_plans_by_shop ON recharge_plans(shop_id, sort, id);
CREATE TABLE recharge_limits (
    shop_id INTEGER PRIMARY KEY REFERENCES shops(id) ON DELETE CASCADE,
    min_fen INTEGER NOT NULL CHECK (min_fen > 0),
    max_fen INTEGER NOT NULL CHECK (max_fen >= min_fen)
);
CREATE TABLE recharge_orders (
    order_id INTEGER PRIMARY KEY REFERENCES orders(id) ON DELETE CASCADE,
    plan_id INTEGER REFERENCES recharge_plans(id),  -- none: an amount typed at the counter
    pay_method TEXT NOT NULL,  -- the terminal's code: "cash", "wxpay_native", ...
    amount_fen INTEGER NOT NULL CHECK (amount_fen > 0),
    bonus_fen INTEGER NOT NULL CHECK (bonus_fen >= 0),
    balance_after_fen INTEGER  -- the member's balance once it was paid; none before
);
CREATE TABLE member_card_orders (
    order_id INTEGER PRIMARY KEY REFERENCES orders(id) ON DELETE CASCADE,
    level_id INTEGER NOT NULL REFERENCES member_card_levels(id),
    level_name TEXT NOT NULL,
    expiry_months INTEGER NOT NULL,
    pay_method TEXT NOT NULL,
    price_fen INTEGER NOT NULL CHECK (price_fen >= 0),
    end_at TEXT  -- the membership's end the payment set; none before
);
)sql";

// Vouchers of the shop, of Meituan and of Douyin, and gift cards, written off at the counter.
// A voucher is its source and code (the same code under two sources is two vouchers, matched
// without regard to case), worth the sum of its lines; a gift card grants materials, which
// are products of the shop. Writing either off marks it used with the order it created.
constexpr const char* kRedemptionTables = R"sql(
CREATE TABLE vouchers (
    id INTEGER PRIMARY KEY,
    shop_id INTEGER NOT NULL REFERENCES shops(id) ON DELETE CASCADE,
    source TEXT NOT NULL,  -- "internal", "meituan" or "douyin"
    code TEXT NOT NULL COLLATE NOCASE,
    template_id INTEGER NOT NULL,
    template_name TEXT NOT NULL,
    begin_at TEXT,  -- "YYYY-MM-DD HH:MM:SS" local time; none: no limit
    end_at TEXT,
    status TEXT NOT NULL,  -- "unused" or "used"
    order_id INTEGER REFERENCES orders(id),
    used_by INTEGER REFERENCES admins(id),
    used_at INTEGER,  -- milliseconds since the epoch
    UNIQUE (shop_id, source, code)
);
CREATE TABLE voucher_items (
    id INTEGER PRIMARY KEY,
    voucher_id INTEGER NOT NULL REFERENCES vouchers(id) ON DELETE CASCADE,
    product_id INTEGER NOT NULL REFERENCES products(id),
    quantity INTEGER NOT NULL CHECK (quantity > 0),
    amount_fen INTEGER NOT NULL CHECK (amount_fen >= 0)
);
CREATE INDEX voucher_items_by_voucher ON voucher_items(voucher_id, id);
CREATE TABLE gift_cards (
    id INTEGER PRIMARY KEY,
    shop_id INTEGER NOT NULL REFERENCES shops(id) ON DELETE CASCADE,
    card_no TEXT NOT NULL COLLATE NOCASE,
    template_name TEXT,
    begin_at TEXT,  -- "YYYY-MM-DD HH:MM:SS" local time; expired and not yet valid are read
    end_at TEXT,    -- from these when the card is shown
    status TEXT NOT NULL,  -- "effective" or "used"
    order_id INTEGER REFERENCES orders(id),
    used_by INTEGER REFERENCES admins(id),
    used_at TEXT,   -- local time, as shown
    UNIQUE (shop_id, card_no)
);
CREATE TABLE gift_card_items (
    id INTEGER PRIMARY KEY,
    gift_card_id INTEGER NOT NULL REFERENCES gift_cards(id) ON DELETE CASCADE,
    material_id INTEGER NOT NULL REFERENCES products(id),
    material_name TEXT NOT NULL,
    quantity INTEGER NOT NULL CHECK (quantity > 0)
);
CREATE INDEX gift_card_items_by_card ON gift_card_items(gift_card_id, id);
)sql";

// The shop and store a sign-in works for. Two tills signed in to one account each keep their
// own; the account's current_shop_id and admin_sub_shops are only where a new sign-in starts.
// Write-offs are paid by a method of their own (channel "writeoff"); a file written before
// keeps its write-off orders without one, which the books then read as unsettled, as they were.
constexpr const char* kSessionPlaceTables = R"sql(
ALTER TABLE sessions ADD COLUMN shop_id INTEGER REFERENCES shops(id) ON DELETE SET NULL;
ALTER TABLE sessions ADD COLUMN sub_shop_id INTEGER REFERENCES sub_shops(id) ON DELETE SET NULL;
UPDATE sessions SET shop_id = (SELECT a.current_shop_id FROM admins a
    WHERE a.id = sessions.admin_id);
UPDATE sessions SET sub_shop_id = (SELECT x.sub_shop_id FROM admin_sub_shops x
    WHERE x.admin_id = sessions.admin_id AND x.shop_id = sessions.shop_id);
)sql";

// For steps that only add tables.
void noSeed(SimConnection&, const SimOptions&) {}

// Index i holds the step that takes a file from version i to version i + 1.
const std::array<SchemaStep, 9> kSteps{{
    {kAccountTables, &SimSeed::accounts},
    {kSaleTables, &SimSeed::sale},
    {kHoldTables, &noSeed},
    {kShiftTables, &noSeed},
    {kHistoryTables, &SimSeed::history, false},
    {kRefundTables, &SimSeed::refunds, false},
    {kStoredValueTables, &SimSeed::storedValue},
    {kRedemptionTables, &SimSeed::redemption},
    {kSessionPlaceTables, &noSeed},
}};

}  // namespace

int SimSchema::latestVersion() {
    return static_cast<int>(kSteps.size());
}

int SimSchema::version(SimDatabase& database) {
    return database.read([](SimConnection& db) -> int {
        auto exists =
            db.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'sim_meta'");
        if (!exists.step()) {
            return 0;
        }
        auto row = db.prepare("SELECT value FROM sim_meta WHERE key = ?", "schema_version");
        return row.step() ? static_cast<int>(row.integer(0)) : 0;
    });
}

void SimSchema::upgrade(SimDatabase& database, const SimOptions& options) {
    upgrade(database, options, latestVersion());
}

void SimSchema::upgrade(SimDatabase& database, const SimOptions& options, int targetVersion) {
    const int current = version(database);
    if (current > latestVersion()) {
        throw SimDatabaseError("the data file was written by a newer merchant-sim (version " +
                               std::to_string(current) + "); start with --reset");
    }
    if (targetVersion > latestVersion()) {
        throw std::invalid_argument("no schema version " + std::to_string(targetVersion));
    }
    for (int next = current; next < targetVersion; ++next) {
        const SchemaStep& step = kSteps.at(static_cast<std::size_t>(next));
        database.write([&](SimConnection& db) {
            db.script("CREATE TABLE IF NOT EXISTS sim_meta (key TEXT PRIMARY KEY, value INTEGER)");
            db.script(step.tables);
            if (current == 0 || step.seedsUpgradedFiles) {
                step.seed(db, options);
            }
            db.run(
                "INSERT INTO sim_meta (key, value) VALUES (?, ?) "
                "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                "schema_version", next + 1);
        });
    }
}

}  // namespace sim
