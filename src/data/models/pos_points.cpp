#include "data/models/pos_points.h"

#include "core/api/json_reader.h"
#include "core/utils/checked_math.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace {

// A whole number from any JSON number, fractions cut toward zero; huge values saturate.
qint64 wholeNumber(const JsonReader& reader, std::string_view key, qint64 fallback) {
    const nlohmann::json& value = reader.raw(key);
    if (value.is_null()) {
        return fallback;
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
        return number > top ? std::numeric_limits<qint64>::max() : static_cast<qint64>(number);
    }
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    // Anything else that is not a number is refused here.
    const double number = std::trunc(reader.numberOr(key, 0));
    constexpr auto limit = static_cast<double>(std::numeric_limits<qint64>::max());
    if (number >= limit) {
        return std::numeric_limits<qint64>::max();
    }
    if (number <= -limit) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(number);
}

}  // namespace

PosPointsPreview PosPointsPreview::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    PosPointsPreview preview;
    preview.pointsEnabled = reader.isTrue("points_enabled");
    preview.memberPoints = wholeNumber(reader, "member_points", 0);
    preview.deductionRatio = wholeNumber(reader, "deduction_ratio", kDefaultRatio);
    preview.maxDeductionPoints = wholeNumber(reader, "max_deduction_points", 0);
    // Validates the type; the amount itself keeps the service's integer/fraction reading.
    (void)reader.optNumber("max_deduction_amount");
    preview.maxDeductionAmount = Money::parse(reader.raw("max_deduction_amount"));
    return preview;
}

QString PosPointsPreview::maxAmountLabel() const {
    return maxDeductionAmount.yuan();
}

qint64 PosPointsPreview::ratioInUse() const {
    return deductionRatio > 0 ? deductionRatio : kDefaultRatio;
}

qint64 PosPointsPreview::ratioInUse(const std::optional<PosPointsPreview>& preview) {
    return preview ? preview->ratioInUse() : kDefaultRatio;
}

Money pointsDeductionFee(qint64 points, qint64 ratio) {
    if (points < 1) {
        return Money();
    }
    const qint64 divisor = ratio > 0 ? ratio : PosPointsPreview::kDefaultRatio;
    // Exact in whole numbers: a fraction of exactly one half goes up.
    const qint64 fen = checkedmath::mulDivRoundHalfUp(points, 100, divisor);
    return Money(qMin(fen, Money::kLimit));
}
