#pragma once

#include "core/utils/money.h"
#include "data/models/pos_collection.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

// One member card sold or renewed at the counter, as the service reports it.
struct PosMemberCard : PosCollection {
    Money amount;  // the price collected
    QString payMethod;
    QString userName;
    QString phone;
    QString levelName;
    QString memberEndAt;  // as received
    QString codeUrl;      // the payment address behind the QR code
    QString qrImage;      // the QR picture as a data address

    // Throws JsonFormatError when a number or whole-number field has another JSON type.
    static PosMemberCard fromJson(const nlohmann::json& data);
};
