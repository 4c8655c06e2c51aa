#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

// How a WeChat payment is collected: the shop's QR code for the customer to scan, the
// customer's payment code read at the counter, or booked by hand.
enum class WxPayMode { qrcode, scan, manual };

// The payment switches of the current shop, from GET /api/merchant/mall/v1/shop_features.
// A default-constructed value is the set used whenever the features cannot be read.
struct ShopFeatures {
    WxPayMode wxPayMode = WxPayMode::qrcode;
    bool manualPayEnabled = true;
    QString posDefaultPaymentMethod = QStringLiteral("cash");
    bool cameraScanEnabled = true;

    static ShopFeatures fromJson(const nlohmann::json& data);

    bool operator==(const ShopFeatures&) const = default;
};
