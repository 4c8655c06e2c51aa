/*
 * Reads and writes the discount settings a cashier types: kinds and rounding modes are looked up
 * by code, each discount keeps its value as text, and DiscountLines holds one discount per product
 * in first-given order. DiscountDraft gathers these for one cart; fromParams rebuilds one from
 * stored JSON by dropping whatever it cannot read, and copyWith and retainProducts derive new
 * drafts without changing the original.
 */
#include "core/utils/pos_discount.h"

#include "core/api/bounded_json.h"
#include "core/api/json_reader.h"
#include "core/utils/decimal_text.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>

// Every kind other than percent reports the amount code and label.
QString DiscountKind::code() const {
    return _value == percent ? QStringLiteral("percent") : QStringLiteral("amount");
}

QString DiscountKind::label() const {
    return _value == percent ? QStringLiteral("折扣率") : QStringLiteral("减金额");
}

// Matching is exact and case-sensitive against each kind's code, so "Percent" or " percent" give
// none.
std::optional<DiscountKind> DiscountKind::fromCode(const QString& code) {
    for (const Value kind : values()) {
        if (DiscountKind(kind).code() == code) {
            return DiscountKind(kind);
        }
    }
    return std::nullopt;
}

std::optional<DiscountKind> DiscountKind::fromCode(const nlohmann::json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    return fromCode(jsonText(value));
}

std::optional<QString> RoundOffMode::code() const {
    switch (_value) {
        case jiao:
            return QStringLiteral("jiao");
        case yuan:
            return QStringLiteral("yuan");
        case none:
            break;
    }
    return std::nullopt;
}

QString RoundOffMode::label() const {
    switch (_value) {
        case jiao:
            return QStringLiteral("抹到角");
        case yuan:
            return QStringLiteral("抹到元");
        case none:
            break;
    }
    return QStringLiteral("不抹零");
}

std::optional<qint64> RoundOffMode::unit() const {
    switch (_value) {
        case jiao:
            return 10;
        case yuan:
            return 100;
        case none:
            break;
    }
    return std::nullopt;
}

// none has no code, and its empty optional never equals a text, so only "jiao" and "yuan" match;
// any other text falls back to none.
RoundOffMode RoundOffMode::fromCode(const QString& code) {
    for (const Value mode : values()) {
        if (RoundOffMode(mode).code() == code) {
            return mode;
        }
    }
    return none;
}

RoundOffMode RoundOffMode::fromCode(const nlohmann::json& value) {
    return value.is_null() ? RoundOffMode(none) : fromCode(jsonText(value));
}

nlohmann::json AppliedDiscount::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    out["type"] = kind.code().toStdString();
    // The value goes out as the typed text rather than a number, so "8.50" stays "8.50".
    out["value"] = value.toStdString();
    return out;
}

QString AppliedDiscount::_trimZeros(const QString& value) {
    const auto number = parseDecimalText(QStringView(value).trimmed());
    if (!number) {
        // Text that is not a number comes back untrimmed, exactly as given.
        return value;
    }
    static const QRegularExpression trailingZeros(QStringLiteral("0+$"));
    static const QRegularExpression trailingPoint(QStringLiteral("\\.$"));
    // The percentage is shown in tenths with two decimals, then trailing zeros and a bare point
    // are cut: 85 gives "8.50" then "8.5"; 100 gives "10.00", "10." and "10"; 85.5 gives "8.55".
    QString text = QString::number(*number / 10, 'f', 2);
    if (const auto zeros = trailingZeros.match(text); zeros.hasMatch()) {
        text.truncate(zeros.capturedStart());
    }
    if (const auto point = trailingPoint.match(text); point.hasMatch()) {
        text.truncate(point.capturedStart());
    }
    return text;
}

QString AppliedDiscount::display() const {
    if (kind == DiscountKind::percent) {
        return _trimZeros(value) + QStringLiteral(" 折");
    }
    // Amounts are shown from the raw text, with no reformatting or trimming.
    return QStringLiteral("¥") + value;
}

// Going through insert means a repeated product keeps its first position and its last discount.
DiscountLines::DiscountLines(std::initializer_list<Entry> entries) {
    for (const auto& [productId, discount] : entries) {
        insert(productId, discount);
    }
}

void DiscountLines::insert(qint64 productId, AppliedDiscount discount) {
    for (auto& entry : _entries) {
        if (entry.first == productId) {
            entry.second = std::move(discount);
            return;
        }
    }
    _entries.emplace_back(productId, std::move(discount));
}

void DiscountLines::remove(qint64 productId) {
    std::erase_if(_entries, [productId](const Entry& entry) { return entry.first == productId; });
}

// The pointer refers into the entry vector, so a later insert or remove may leave it dangling;
// value() hands out a copy instead.
const AppliedDiscount* DiscountLines::find(qint64 productId) const {
    for (const auto& entry : _entries) {
        if (entry.first == productId) {
            return &entry.second;
        }
    }
    return nullptr;
}

std::optional<AppliedDiscount> DiscountLines::value(qint64 productId) const {
    const AppliedDiscount* discount = find(productId);
    return discount ? std::optional<AppliedDiscount>(*discount) : std::nullopt;
}

const DiscountDraft& DiscountDraft::empty() {
    static const DiscountDraft draft;
    return draft;
}

DiscountDraft DiscountDraft::copyWith(DiscountDraftChanges changes) const {
    DiscountDraft out;
    // Given lines replace the current ones whole rather than merging; clearOrder wins over a given
    // order, and an unset order keeps the current one.
    out.lines = changes.lines ? std::move(*changes.lines) : lines;
    out.order = changes.clearOrder ? std::nullopt : (changes.order ? changes.order : order);
    out.roundOff = changes.roundOff.value_or(roundOff);
    return out;
}

DiscountDraft DiscountDraft::retainProducts(const QSet<qint64>& productIds) const {
    DiscountDraft out;
    for (const auto& [productId, discount] : lines) {
        if (productIds.contains(productId)) {
            out.lines.insert(productId, discount);
        }
    }
    out.order = order;
    out.roundOff = roundOff;
    return out;
}

DiscountDraft DiscountDraft::fromParams(const QString& text) {
    if (text.trimmed().isEmpty()) {
        return empty();
    }
    const QByteArray utf8 = text.toUtf8();
    // The service's text: never walked deeper than any answer may nest.
    const nlohmann::json params = parseJsonBounded(utf8.constData(), utf8.constData() + utf8.size());
    // Anything but a JSON object, such as an array or a bare number, yields the empty draft.
    if (!params.is_object()) {
        return empty();
    }
    DiscountDraft draft;
    if (const auto items = params.find("items"); items != params.end() && items->is_array()) {
        for (const auto& item : *items) {
            if (!item.is_object()) {
                continue;
            }
            const JsonReader reader(item);
            const auto& productId = reader.raw("mall_product_id");
            const auto kind = DiscountKind::fromCode(reader.raw("type"));
            const QString value = reader.text("value");
            // An id must be a JSON integer that fits in qint64: negative ids pass, while floats
            // and unsigned values above the qint64 maximum are skipped, so get<qint64> never
            // wraps.
            const bool idIsInteger =
                productId.is_number_integer() &&
                (!productId.is_number_unsigned() ||
                 productId.get<std::uint64_t>() <=
                     static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()));
            // An item is dropped when its type is unknown or its value text is empty; a later item
            // for the same product replaces an earlier one in place.
            if (idIsInteger && kind && !value.isEmpty()) {
                draft.lines.insert(productId.get<qint64>(), AppliedDiscount{*kind, value});
            }
        }
    }
    if (const auto order = params.find("order"); order != params.end() && order->is_object()) {
        const JsonReader reader(*order);
        const auto kind = DiscountKind::fromCode(reader.raw("type"));
        const QString value = reader.text("value");
        if (kind && !value.isEmpty()) {
            draft.order = AppliedDiscount{*kind, value};
        }
    }
    if (const auto roundOff = params.find("round_off"); roundOff != params.end()) {
        // A round_off that is present but null or unknown gives none, the same as a missing one.
        draft.roundOff = RoundOffMode::fromCode(*roundOff);
    }
    return draft;
}
