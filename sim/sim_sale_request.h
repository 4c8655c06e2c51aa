#pragma once

#include "sim_pricing.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class SimRequest;

// One line of a checkout or a hold, as the terminal sent it.
struct SimSaleLine {
    std::int64_t productId = 0;
    std::int64_t quantity = 0;
    std::optional<std::int64_t> unitPriceFen;  // the price the terminal showed, when sent
    std::optional<SimPricing::Discount> discount;
    std::optional<std::string> discountType;
    std::optional<std::string> discountValue;
};

// What a checkout and a hold share: the lines, the member and the discount settings.
struct SimSaleRequest {
    static constexpr std::int64_t kMaxQuantity = 100000;
    static constexpr std::size_t kMaxLines = 500;

    std::vector<SimSaleLine> lines;
    std::optional<std::int64_t> memberId;
    std::optional<SimPricing::Discount> orderDiscount;
    std::optional<std::string> orderType;
    std::optional<std::string> orderValue;
    std::optional<std::string> roundOff;
    std::int64_t roundUnit = 0;  // fen: 10 to the jiao, 100 to the yuan, 0 none

    // Reads "items", "user_weixin_id", "order_discount" and "round_off"; anything malformed
    // is refused with the service's own message (SimApiError).
    static SimSaleRequest read(SimRequest& request);

    // What the service sells a product at to this customer: the member price for an active
    // member where it is lower, else the list price.
    static std::int64_t priceFor(std::int64_t priceFen, std::optional<std::int64_t> memberPriceFen,
                                 bool activeMember);
    // The price is the service's: a line sent with another unit price (a cart that showed an
    // old price, or a client naming its own) is refused rather than charged at either.
    static void expectSentPrice(const SimSaleLine& line, std::int64_t serviceFen);
    // The same where the line may have been priced for another customer: a resumed cart
    // parked again keeps the prices it was resumed at while its member changed. Refused
    // unless the sent price is one the product sells at, its list or its member price.
    static void expectKnownPrice(const SimSaleLine& line, std::int64_t priceFen,
                                 std::optional<std::int64_t> memberPriceFen);
};

}  // namespace sim
