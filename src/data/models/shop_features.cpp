/*
 * Reads the shop's payment switches over a default ShopFeatures, so each field keeps its default
 * unless the answer sets it.
 */
#include "data/models/shop_features.h"

#include "core/api/json_reader.h"

ShopFeatures ShopFeatures::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    ShopFeatures features;
    const QString mode = reader.text("pos_wx_pay_mode");
    // Only "scan" and "manual" change the mode; any other text, an empty one included, keeps
    // qrcode.
    if (mode == QLatin1String("scan")) {
        features.wxPayMode = WxPayMode::scan;
    } else if (mode == QLatin1String("manual")) {
        features.wxPayMode = WxPayMode::manual;
    }
    features.manualPayEnabled = reader.isNotFalse("pos_manual_pay_enabled");
    features.posDefaultPaymentMethod =
        reader.text("pos_default_payment_method", features.posDefaultPaymentMethod);
    features.cameraScanEnabled = reader.isNotFalse("pos_camera_scan_enabled");
    return features;
}
