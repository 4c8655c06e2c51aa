#pragma once

#include "core/utils/money.h"

#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// The service's reckoning of loyalty points for one member and one amount
// (GET /api/merchant/mall/v1/pos/points/preview).
struct PosPointsPreview {
    static constexpr qint64 kDefaultRatio = 100;

    bool pointsEnabled = false;             // the shop uses points at all
    qint64 memberPoints = 0;                // the member's balance of points
    qint64 deductionRatio = kDefaultRatio;  // points that count as one yuan, as sent
    qint64 maxDeductionPoints = 0;          // the most points this order may use
    Money maxDeductionAmount;               // what those points are worth

    // Counts may arrive as fractional numbers and are cut to whole ones. Throws
    // JsonFormatError when a count or the amount is not a number; points are enabled
    // only by JSON true.
    static PosPointsPreview fromJson(const nlohmann::json& data);

    // "12.34": the worth of the allowed points, two decimals.
    QString maxAmountLabel() const;
    // A ratio below 1 cannot price points; the default applies instead.
    qint64 ratioInUse() const;
    static qint64 ratioInUse(const std::optional<PosPointsPreview>& preview);

    bool operator==(const PosPointsPreview&) const = default;
};

// What `points` are worth at `ratio` points per yuan, in fen rounded half away from zero
// (250 at 100 → 2.50, 10 at 3 → 3.33). Nothing for fewer than one point; a ratio below 1
// counts as the default.
Money pointsDeductionFee(qint64 points, qint64 ratio);
