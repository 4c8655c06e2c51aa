/*
 * Fills the sale tables created by the same schema step: shop features, sub-shops and the
 * operators' stores, eight categories and sixty products for shop 1, a copy of part of that
 * catalogue for shop 2, and members of shops 1 and 2. Categories are inserted before the products
 * that reference them, and sub-shops before admin_sub_shops. Every product row is built by
 * insertProduct from a SeedProduct. Its pinyin columns, code, barcode and stock are derived from
 * the row's id and the table entry, so the same table always gives the same rows.
 */
#include "sim_clock.h"
#include "sim_connection.h"
#include "sim_seed.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

namespace {

// The id is also the category's sort, and it is its position plus one in kCategories. The second
// shop's copy reads the array by that position.
struct SeedCategory {
    std::int64_t id;
    std::string_view name;
    std::string_view colour;
};

// clang-format off
constexpr SeedCategory kCategories[] = {
    {1, "饮料",     "#2f9e8f"},
    {2, "休闲零食", "#e8833a"},
    {3, "乳制品",   "#5b8def"},
    {4, "粮油调味", "#c0892b"},
    {5, "日用百货", "#7a6ff0"},
    {6, "新鲜水果", "#d9534f"},
    {7, "面包烘焙", "#a0522d"},
    {8, "酒水",     "#8e44ad"},
};
// clang-format on

enum class Stock { managed, soldOut, unmanaged };

// memberPriceFen of 0 and an empty spec are written as NULL. stock chooses between a counted
// stock, a counted stock of 0, or no stock management at all.
struct SeedProduct {
    std::int64_t category;
    std::string_view name;
    std::string_view pinyin;  // syllables separated by spaces; "v" writes ü
    std::int64_t priceFen;
    std::int64_t memberPriceFen;  // 0: none
    std::string_view unit;
    std::string_view spec;  // empty: none
    Stock stock;
};

// clang-format off
constexpr SeedProduct kProducts[] = {
    {1, "可口可乐",       "ke kou ke le",              350,   300,  "罐", "330ml",    Stock::managed},
    {1, "百事可乐",       "bai shi ke le",             350,   0,    "罐", "330ml",    Stock::managed},
    {1, "雪碧",           "xue bi",                    400,   0,    "瓶", "500ml",    Stock::managed},
    {1, "农夫山泉",       "nong fu shan quan",         200,   0,    "瓶", "550ml",    Stock::unmanaged},
    {1, "康师傅冰红茶",   "kang shi fu bing hong cha", 350,   0,    "瓶", "500ml",    Stock::managed},
    {1, "王老吉",         "wang lao ji",               450,   400,  "罐", "310ml",    Stock::managed},
    {1, "绿茶",           "lv cha",                    300,   0,    "瓶", "500ml",    Stock::managed},
    {1, "红牛",           "hong niu",                  600,   0,    "罐", "250ml",    Stock::managed},
    {1, "椰树椰汁",       "ye shu ye zhi",             500,   0,    "罐", "245ml",    Stock::soldOut},
    {2, "乐事薯片",       "le shi shu pian",           750,   650,  "袋", "70g",      Stock::managed},
    {2, "奥利奥饼干",     "ao li ao bing gan",         990,   0,    "盒", "116g",     Stock::managed},
    {2, "旺旺雪饼",       "wang wang xue bing",        680,   0,    "袋", "84g",      Stock::managed},
    {2, "德芙巧克力",     "de fu qiao ke li",          890,   790,  "条", "43g",      Stock::managed},
    {2, "士力架",         "shi li jia",                550,   0,    "条", "51g",      Stock::managed},
    {2, "卫龙辣条",       "wei long la tiao",          500,   0,    "袋", "106g",     Stock::managed},
    {2, "三只松鼠坚果",   "san zhi song shu jian guo", 2990,  2590, "袋", "160g",     Stock::managed},
    {2, "良品铺子肉脯",   "liang pin pu zi rou fu",    1990,  0,    "袋", "100g",     Stock::soldOut},
    {2, "洽洽瓜子",       "qia qia gua zi",            1050,  0,    "袋", "260g",     Stock::managed},
    {3, "伊利纯牛奶",     "yi li chun niu nai",        6500,  5990, "箱", "250ml×12", Stock::managed},
    {3, "蒙牛酸奶",       "meng niu suan nai",         450,   0,    "杯", "200g",     Stock::managed},
    {3, "光明鲜牛奶",     "guang ming xian niu nai",   1350,  0,    "瓶", "950ml",    Stock::managed},
    {3, "安慕希",         "an mu xi",                  650,   590,  "盒", "205g",     Stock::managed},
    {3, "养乐多",         "yang le duo",               1250,  0,    "排", "100ml×5",  Stock::managed},
    {3, "旺仔牛奶",       "wang zai niu nai",          550,   0,    "罐", "245ml",    Stock::managed},
    {3, "奶酪棒",         "nai lao bang",              4500,  0,    "袋", "500g",     Stock::managed},
    {4, "金龙鱼调和油",   "jin long yu tiao he you",   6990,  6490, "桶", "5L",       Stock::managed},
    {4, "五常大米",       "wu chang da mi",            5990,  0,    "袋", "5kg",      Stock::managed},
    {4, "海天酱油",       "hai tian jiang you",        990,   0,    "瓶", "500ml",    Stock::managed},
    {4, "老干妈",         "lao gan ma",                1150,  0,    "瓶", "280g",     Stock::managed},
    {4, "太太乐鸡精",     "tai tai le ji jing",        850,   0,    "袋", "200g",     Stock::managed},
    {4, "中盐食盐",       "zhong yan shi yan",         250,   0,    "袋", "400g",     Stock::unmanaged},
    {4, "镇江香醋",       "zhen jiang xiang cu",       780,   0,    "瓶", "500ml",    Stock::managed},
    {4, "鸡蛋挂面",       "ji dan gua mian",           890,   0,    "袋", "1kg",      Stock::managed},
    {5, "维达抽纸",       "wei da chou zhi",           1290,  1090, "提", "3层×100抽", Stock::managed},
    {5, "高露洁牙膏",     "gao lu jie ya gao",         1590,  0,    "支", "180g",     Stock::managed},
    {5, "舒肤佳香皂",     "shu fu jia xiang zao",      690,   0,    "块", "115g",     Stock::managed},
    {5, "蓝月亮洗衣液",   "lan yue liang xi yi ye",    3990,  3490, "瓶", "2kg",      Stock::managed},
    {5, "飘柔洗发水",     "piao rou xi fa shui",       3290,  0,    "瓶", "400ml",    Stock::managed},
    {5, "垃圾袋",         "la ji dai",                 590,   0,    "卷", "50只",     Stock::unmanaged},
    {5, "南孚电池",       "nan fu dian chi",           1200,  0,    "板", "5号×4",    Stock::managed},
    {5, "一次性口罩",     "yi ci xing kou zhao",       990,   0,    "包", "10只",     Stock::soldOut},
    {6, "红富士苹果",     "hong fu shi ping guo",      890,   0,    "份", "约500g",   Stock::managed},
    {6, "香蕉",           "xiang jiao",                590,   0,    "份", "约500g",   Stock::unmanaged},
    {6, "赣南脐橙",       "gan nan qi cheng",          790,   0,    "份", "约500g",   Stock::managed},
    {6, "巨峰葡萄",       "ju feng pu tao",            1290,  1090, "份", "约500g",   Stock::managed},
    {6, "麒麟西瓜",       "qi lin xi gua",             2990,  0,    "个", "",         Stock::managed},
    {6, "猕猴桃",         "mi hou tao",                1590,  0,    "份", "约500g",   Stock::managed},
    {7, "全麦面包",       "quan mai mian bao",         1290,  0,    "袋", "400g",     Stock::managed},
    {7, "牛角包",         "niu jiao bao",              850,   750,  "个", "",         Stock::managed},
    {7, "驴打滚",         "lv da gun",                 1500,  0,    "盒", "200g",     Stock::managed},
    {7, "葡式蛋挞",       "pu shi dan ta",             1600,  0,    "盒", "4个",      Stock::managed},
    {7, "桃李面包",       "tao li mian bao",           350,   0,    "个", "75g",      Stock::managed},
    {7, "瑞士卷",         "rui shi juan",              1890,  0,    "盒", "240g",     Stock::soldOut},
    {8, "青岛啤酒",       "qing dao pi jiu",           650,   600,  "罐", "500ml",    Stock::managed},
    {8, "雪花啤酒",       "xue hua pi jiu",            550,   0,    "罐", "500ml",    Stock::managed},
    {8, "百威啤酒",       "bai wei pi jiu",            790,   0,    "罐", "500ml",    Stock::managed},
    {8, "长城干红",       "chang cheng gan hong",      8800,  7900, "瓶", "750ml",    Stock::managed},
    {8, "牛栏山二锅头",   "niu lan shan er guo tou",   2200,  0,    "瓶", "500ml",    Stock::managed},
    {8, "江小白",         "jiang xiao bai",            2000,  0,    "瓶", "100ml",    Stock::managed},
    {8, "绍兴黄酒",       "shao xing huang jiu",       1590,  0,    "瓶", "500ml",    Stock::managed},
};
// clang-format on

// The community shop sells a few of the same goods under its own records.
constexpr std::int64_t kSecondShopCategories[] = {1, 2, 5};
// Only the first four products of each listed category, in table order, are copied.
constexpr int kSecondShopProductsPerCategory = 4;
// Shop 1's ids run from 1 to 60. Second-shop product ids start at 101 and its category ids are
// 101, 102 and 105, so neither collides with shop 1's ids or barcodes, which are derived from the
// id and must be unique.
constexpr std::int64_t kSecondShopIdOffset = 100;

// levelId 0 with an empty levelName means no paid level; such a member gets an empty end_at.
// mallMember is written as is_mall_member 0 or 1.
struct SeedMember {
    std::int64_t id;
    std::int64_t shop;
    std::string_view nickname;
    std::string_view realName;
    std::string_view phone;
    bool mallMember;
    std::int64_t levelId;
    std::string_view levelName;
    int endInDays;  // ignored without a level
    std::int64_t points;
    std::int64_t balanceFen;
};

// clang-format off
constexpr SeedMember kMembers[] = {
    {1, 1, "阿伟", "张伟", "13800000001", true,  2, "金卡会员", 365,  5200,  50000},
    {2, 1, "娜娜", "李娜", "13800000002", true,  1, "银卡会员", 180,  800,   3000},
    {3, 1, "芳芳", "王芳", "13800000003", true,  1, "银卡会员", -30,  120,   10000},
    {4, 1, "洋洋", "刘洋", "13800000004", false, 0, "",         0,    0,     0},
    {5, 1, "小静", "",     "13800000005", true,  0, "",         0,    0,     2000},
    {6, 1, "磊哥", "赵磊", "13900000006", true,  3, "钻石会员", 730,  12000, 100000},
    {7, 2, "悦悦", "孙悦", "13700000007", true,  1, "银卡会员", 90,   300,   8800},
    {8, 2, "阿杰", "周杰", "13700000008", false, 0, "",         0,    0,     0},
};
// clang-format on

std::string pinyinFull(std::string_view syllables) {
    // Drops the spaces: "ke kou ke le" gives "kekoukele" and "lv cha" gives "lvcha".
    std::string full;
    for (char c : syllables) {
        if (c != ' ') {
            full.push_back(c);
        }
    }
    return full;
}

// Keeps the first letter of each syllable: "ke kou ke le" gives "kkkl". Repeated spaces start no
// extra syllable.
std::string pinyinAbbr(std::string_view syllables) {
    std::string abbr;
    bool start = true;
    for (char c : syllables) {
        if (c == ' ') {
            start = true;
        } else if (start) {
            abbr.push_back(c);
            start = false;
        }
    }
    return abbr;
}

// A valid EAN-13 under the Chinese prefix 690, unique per product id.
std::string ean13(std::int64_t productId) {
    char digits[13] = {};
    // The thirteen-byte buffer holds the twelve digits "690" plus the nine-digit, zero-padded id,
    // and the terminator. Id 1 gives "690000000001".
    std::snprintf(digits, sizeof digits, "690%09lld", static_cast<long long>(productId));
    int sum = 0;
    // Weights alternate 1 and 3 from the left. For id 1 the sum is 6·1 + 9·3 + 1·3 = 36.
    for (int i = 0; i < 12; ++i) {
        sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
    }
    // The check digit brings the sum up to a multiple of ten: (10 − 36 % 10) % 10 = 4, giving
    // "6900000000014". A sum already ending in 0 gets check digit 0.
    return std::string(digits, 12) + static_cast<char>('0' + (10 - sum % 10) % 10);
}

std::string productCode(std::int64_t productId) {
    char code[16] = {};
    // The id is padded to four digits: 7 gives "SP0007" and 101 gives "SP0101".
    std::snprintf(code, sizeof code, "SP%04lld", static_cast<long long>(productId));
    return code;
}

void insertProduct(SimConnection& db, std::int64_t id, std::int64_t shopId, std::int64_t categoryId,
                   const SeedProduct& product) {
    // A sold-out product still has its stock managed, at 0. An unmanaged product has stock_managed
    // 0 and a stock of 0.
    const bool managed = product.stock != Stock::unmanaged;
    // Managed stock ranges from 20 to 199 and follows from the id: id 1 gives 20 + 37 = 57, and id
    // 5 gives 20 + 185 % 180 = 25.
    const std::int64_t stock = product.stock == Stock::managed ? 20 + (id * 37) % 180 : 0;
    // Left empty, this binds NULL, so a product without a member price has a NULL member_price_fen
    // and is never sold at 0.
    std::optional<std::int64_t> memberPrice;
    if (product.memberPriceFen > 0) {
        memberPrice = product.memberPriceFen;
    }
    std::optional<std::string_view> spec;
    if (!product.spec.empty()) {
        spec = product.spec;
    }
    // sort is the product's id, so listings ordered by sort follow table order.
    db.run(
        "INSERT INTO products (id, shop_id, category_id, name, pinyin_abbr, pinyin_full, code, "
        "barcode, price_fen, member_price_fen, unit, spec, stock_managed, stock, sort) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, shopId, categoryId, product.name, pinyinAbbr(product.pinyin),
        pinyinFull(product.pinyin), productCode(id), ean13(id), product.priceFen, memberPrice,
        product.unit, spec, managed ? 1 : 0, stock, id);
}

}  // namespace

// The shop_features values follow the table's columns: shop id, wx_pay_mode, manual_pay_enabled,
// default_payment_method, camera_scan_enabled, points_enabled, points_ratio, points_max_percent
// and points_earn_ratio. Only shop 1 has points enabled. All three shops use 100 points to the
// yuan, a 50 percent cap and an earn ratio of 1.
void SimSeed::sale(SimConnection& db, const SimOptions&) {
    // Shop 1 collects WeChat payments with a merchant QR code, shop 2 by reading the
    // customer's code and without manual booking; shop 3 has no mall.
    db.run(
        "INSERT INTO shop_features VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?), "
        "(?, ?, ?, ?, ?, ?, ?, ?, ?), (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        1, "qrcode", 1, "cash", 1, 1, 100, 50, 1,  //
        2, "scan", 0, "wepay", 0, 0, 100, 50, 1,   //
        3, "qrcode", 1, "cash", 1, 0, 100, 50, 1);

    // Sub-shops 1 and 2 belong to shop 1, and sub-shop 3 belongs to shop 2.
    db.run("INSERT INTO sub_shops (id, shop_id, name) VALUES (?, ?, ?), (?, ?, ?), (?, ?, ?)", 1, 1,
           "人民路门店", 2, 1, "中山路门店", 3, 2, "社区服务点");
    // Admins 1 and 2 both start in shop 1 at sub-shop 1. The table's key allows one store per
    // admin and shop.
    for (std::int64_t adminId : {1, 2}) {
        db.run("INSERT INTO admin_sub_shops (admin_id, shop_id, sub_shop_id) VALUES (?, ?, ?)",
               adminId, 1, 1);
    }

    for (const SeedCategory& category : kCategories) {
        db.run("INSERT INTO categories (id, shop_id, name, sort, colour) VALUES (?, ?, ?, ?, ?)",
               category.id, 1, category.name, category.id, category.colour);
    }
    // Pre-incremented, so shop 1's products get ids 1 to 60 in table order.
    std::int64_t productId = 0;
    for (const SeedProduct& product : kProducts) {
        insertProduct(db, ++productId, 1, product.category, product);
    }

    std::int64_t secondId = kSecondShopIdOffset;
    for (std::int64_t categoryId : kSecondShopCategories) {
        // Reading by categoryId − 1 depends on kCategories listing ids 1 to 8 in order.
        const SeedCategory& category = kCategories[categoryId - 1];
        db.run("INSERT INTO categories (id, shop_id, name, sort, colour) VALUES (?, ?, ?, ?, ?)",
               kSecondShopIdOffset + categoryId, 2, category.name, categoryId, category.colour);
        int taken = 0;
        for (const SeedProduct& product : kProducts) {
            // The scan covers the whole table but stops copying after four matches. This copies
            // 101–104 from drinks, 105–108 from snacks and 109–112 from household goods.
            if (product.category == categoryId && taken < kSecondShopProductsPerCategory) {
                insertProduct(db, ++secondId, 2, kSecondShopIdOffset + categoryId, product);
                ++taken;
            }
        }
    }

    for (const SeedMember& member : kMembers) {
        // A member with a level gets the end from SimClock::localDateTime for its endInDays,
        // including member 3's negative count. A member without a level gets the empty end_at the
        // schema expects.
        const std::string endAt =
            member.levelId > 0 ? SimClock::localDateTime(member.endInDays) : std::string();
        db.run(
            "INSERT INTO members (id, shop_id, nickname, real_name, phone, avatar_url, "
            "is_mall_member, level_id, level_name, end_at, points, balance_fen) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            member.id, member.shop, member.nickname, member.realName, member.phone, "",
            member.mallMember ? 1 : 0, member.levelId, member.levelName, endAt, member.points,
            member.balanceFen);
    }
}

}  // namespace sim
