#pragma once

#include "core/utils/money.h"
#include "data/models/pos_collection.h"

#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// One recharge plan: a fixed amount, perhaps with a gift on top.
struct RechargePlan {
    qint64 id = 0;
    Money amount;
    Money bonus;
    QString title;

    static RechargePlan fromJson(const nlohmann::json& data);
};

// The limits of an amount typed at the counter.
struct RechargeFreeAmount {
    Money min{1};
    Money max{10000000};

    static RechargeFreeAmount fromJson(const nlohmann::json& data);
};

// The shop's recharge plans and the limits of a typed amount.
struct RechargePlans {
    QList<RechargePlan> plans;  // in the service's order
    RechargeFreeAmount freeAmount;

    // Throws JsonFormatError when an entry has a field of the wrong type.
    static RechargePlans fromJson(const nlohmann::json& data);
    bool isEmpty() const { return plans.isEmpty(); }
};

// One recharge as the service reports it.
struct PosRecharge : PosCollection {
    std::optional<qint64> rechargeOrderId;
    Money amount;  // the principal paid
    Money bonus;
    Money totalAmount;  // principal and gift together
    QString userName;
    Money balanceAfter;
    QString qrImage;  // a data address of the QR picture

    // Throws JsonFormatError when a number or whole-number field has another JSON type.
    static PosRecharge fromJson(const nlohmann::json& data);

    QString amountLabel() const { return totalAmount.yuan(); }
};
