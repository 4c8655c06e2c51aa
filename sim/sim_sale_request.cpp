/*
 * Reads the JSON body of a checkout or a hold into a SimSaleRequest and checks a line's sent price
 * against the service's. read checks the "items" array and passes each element to readLine.
 * readLine checks the product id, the quantity, the optional sent unit price and the optional line
 * discount, using readDiscount for the discount. read then takes the member, the order discount
 * and the rounding. Every malformed value throws SimApiError::unprocessable, so the request is
 * refused at the first bad field. priceFor, expectSentPrice and expectKnownPrice are run later
 * against each read line and throw SimApiError::refused on a price mismatch.
 */
#include "sim_sale_request.h"

#include "sim_api_error.h"
#include "sim_money.h"
#include "sim_request.h"

#include <nlohmann/json.hpp>

namespace sim {

namespace {

// A missing key and an explicit JSON null both come back as the static null, so callers test
// is_null alone. A non-object gives end() from nlohmann's find and is read as null too.
const nlohmann::json& field(const nlohmann::json& object, const char* key) {
    static const nlohmann::json kNull;
    auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

// The text of a discount value: the terminal sends text, a number is taken as its decimal.
std::optional<std::string> valueText(const nlohmann::json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number()) {
        // A number is written back by dump, so 8 gives "8" and 9.5 gives "9.5".
        return value.dump();
    }
    return std::nullopt;
}

// Keeps the parsed discount and also the type and text as sent, so the line or order can store and
// return the settings unchanged.
struct ReadDiscount {
    SimPricing::Discount discount;
    std::string type;
    std::string value;
};

// A discount as sent, or none when neither part is; refused when only half of it is usable.
std::optional<ReadDiscount> readDiscount(const nlohmann::json& type, const nlohmann::json& value,
                                         const std::string& refusal) {
    // Only when both parts are absent is there no discount. One part missing fails the next test,
    // because a null type is not a string and a null value has no text.
    if (type.is_null() && value.is_null()) {
        return std::nullopt;
    }
    const std::optional<std::string> text = valueText(value);
    if (!type.is_string() || !text) {
        throw SimApiError::unprocessable(refusal);
    }
    // SimPricing::parse decides whether the pair is valid. A well-formed pair it rejects is
    // refused with the same message.
    const std::optional<SimPricing::Discount> discount =
        SimPricing::parse(type.get<std::string>(), *text);
    if (!discount) {
        throw SimApiError::unprocessable(refusal);
    }
    return ReadDiscount{*discount, type.get<std::string>(), *text};
}

SimSaleLine readLine(const nlohmann::json& item) {
    if (!item.is_object()) {
        throw SimApiError::unprocessable("商品行格式错误");
    }
    SimSaleLine line;
    const nlohmann::json& id = field(item, "mall_product_id");
    // Only a JSON integer passes, so a string "3" or a float 3.0 is refused.
    if (!id.is_number_integer()) {
        throw SimApiError::unprocessable("商品编号格式错误");
    }
    line.productId = id.get<std::int64_t>();
    const nlohmann::json& quantity = field(item, "quantity");
    if (!quantity.is_number_integer()) {
        throw SimApiError::unprocessable("商品数量应为整数");
    }
    // A non-negative JSON integer arrives unsigned; compare as such before narrowing.
    const bool positive = quantity.is_number_unsigned() ? quantity.get<std::uint64_t>() >= 1
                                                        : quantity.get<std::int64_t>() >= 1;
    if (!positive) {
        throw SimApiError::unprocessable("商品数量必须大于 0");
    }
    // Quantity is at least 1 here, so reading it unsigned is exact. 100000 passes and 100001 is
    // refused.
    if (quantity.get<std::uint64_t>() > static_cast<std::uint64_t>(SimSaleRequest::kMaxQuantity)) {
        throw SimApiError::unprocessable("商品数量过大");
    }
    // Narrowing to int64 keeps the value, since it is at most kMaxQuantity.
    line.quantity = quantity.get<std::int64_t>();
    const nlohmann::json& unitPrice = field(item, "unit_price");
    if (!unitPrice.is_null()) {
        // The price must be a string of yuan. A JSON number such as 3.5 becomes nullopt and is
        // refused.
        line.unitPriceFen = unitPrice.is_string()
                                ? SimMoney::parseYuan(unitPrice.get<std::string>())
                                : std::nullopt;
        if (!line.unitPriceFen) {
            throw SimApiError::unprocessable("商品单价格式错误");
        }
    }
    if (auto discount = readDiscount(field(item, "discount_type"), field(item, "discount_value"),
                                     "商品折扣设置有误")) {
        line.discount = discount->discount;
        line.discountType = discount->type;
        line.discountValue = discount->value;
    }
    return line;
}

}  // namespace

std::int64_t SimSaleRequest::priceFor(std::int64_t priceFen,
                                      std::optional<std::int64_t> memberPriceFen,
                                      bool activeMember) {
    // The member price wins only when it is positive and strictly lower. For price 350 and member
    // price 300 an active member gets 300. A member price of 0 or 400, or an inactive member,
    // gives 350.
    if (activeMember && memberPriceFen && *memberPriceFen > 0 && *memberPriceFen < priceFen) {
        return *memberPriceFen;
    }
    return priceFen;
}

void SimSaleRequest::expectSentPrice(const SimSaleLine& line, std::int64_t serviceFen) {
    // A line sent without a unit price always passes.
    if (line.unitPriceFen && *line.unitPriceFen != serviceFen) {
        throw SimApiError::refused(40916, "商品价格已变动，请重新加购");
    }
}

void SimSaleRequest::expectKnownPrice(const SimSaleLine& line, std::int64_t priceFen,
                                      std::optional<std::int64_t> memberPriceFen) {
    // Example with price 350 and member price 300: a sent price of 350 passes the first test, 300
    // matches priceFor's 300, and 320 is refused. Without a member price, any sent price other
    // than 350 is refused.
    if (line.unitPriceFen && *line.unitPriceFen != priceFen) {
        expectSentPrice(line, priceFor(priceFen, memberPriceFen, true));
    }
}

SimSaleRequest SimSaleRequest::read(SimRequest& request) {
    SimSaleRequest sale;
    const nlohmann::json& items = field(request.body(), "items");
    if (!items.is_array() || items.empty()) {
        throw SimApiError::unprocessable("请先添加商品");
    }
    // The line count is checked before any line is read, so an oversized array costs no per-line
    // work.
    if (items.size() > kMaxLines) {
        throw SimApiError::unprocessable("商品行数过多");
    }
    // Lines keep the array's order, and the first bad line refuses the whole request.
    for (const nlohmann::json& item : items) {
        sale.lines.push_back(readLine(item));
    }

    sale.memberId = request.optionalInteger("user_weixin_id", "会员编号格式错误");
    const nlohmann::json& order = field(request.body(), "order_discount");
    // An order_discount that is absent or null means none. An object holding neither type nor
    // value also means none.
    if (!order.is_null()) {
        if (!order.is_object()) {
            throw SimApiError::unprocessable("整单优惠设置有误");
        }
        if (auto discount =
                readDiscount(field(order, "type"), field(order, "value"), "整单优惠设置有误")) {
            sale.orderDiscount = discount->discount;
            sale.orderType = discount->type;
            sale.orderValue = discount->value;
        }
    }
    sale.roundOff = request.optionalText("round_off", "抹零方式有误");
    // round_off sets roundUnit in fen: "jiao" gives 10 and "yuan" gives 100. Any other text is
    // refused. Without round_off, roundUnit stays 0.
    if (sale.roundOff) {
        if (*sale.roundOff == "jiao") {
            sale.roundUnit = 10;
        } else if (*sale.roundOff == "yuan") {
            sale.roundUnit = 100;
        } else {
            throw SimApiError::unprocessable("抹零方式有误");
        }
    }
    return sale;
}

}  // namespace sim
