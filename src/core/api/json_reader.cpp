/*
 * Reads service answers as JSON without trusting their shape. Parsing first counts nesting and
 * refuses deep text before anything is built. `jsonText` renders any value as display text under
 * the same depth limit. `JsonReader` views one object through a pointer, so the viewed value must
 * outlive every reader taken from it. Its typed getters treat a missing key and an explicit null
 * alike, and throw `JsonFormatError` with the dotted field path when a value has the wrong type.
 */
#include "core/api/json_reader.h"

#include "core/api/bounded_json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Lives for the whole program, so `raw` can hand out a reference for missing keys without a
// temporary.
const nlohmann::json& nullJson() {
    static const nlohmann::json value;
    return value;
}

QString boundedText(const nlohmann::json& value, int depth);

}  // namespace

// Counts brackets outside strings without validating the text. Example: `[[1]]` with maxDepth 1
// hits depth 2 on its second `[` and returns true. Stray closers can drive the count negative; the
// parse then rejects such text.
bool jsonNestsDeeperThan(const char* begin, const char* end, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (const char* p = begin; p < end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\') {
                // Skips the escaped character, so `\"` does not end the string.
                ++p;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

nlohmann::json parseJsonBounded(const char* begin, const char* end, bool* tooDeep, int maxDepth) {
    const bool deep = jsonNestsDeeperThan(begin, end, maxDepth);
    if (tooDeep) {
        *tooDeep = deep;
    }
    if (deep) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    // With exceptions off, text that is not JSON yields a discarded value instead of throwing.
    return nlohmann::json::parse(begin, end, nullptr, false);
}

JsonFormatError::JsonFormatError(std::string path, std::string_view expected)
    : std::runtime_error("字段 " + path + " 格式错误：应为" + std::string(expected)),
      _path(std::move(path)) {}

// JSON has no NaN or infinity, so they are spelled out. `to_chars` writes the shortest round-trip
// form, and ".0" marks a float without a point or exponent: 3.0 becomes "3", then "3.0"; 1e20
// stays "1e+20".
std::string jsonDoubleText(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string out(buffer, end);
    if (out.find_first_of(".e") == std::string::npos) {
        out += ".0";
    }
    return out;
}

// Nesting past kJsonDepthLimit is shown as "…" rather than walked.
QString jsonText(const nlohmann::json& value) {
    return boundedText(value, 0);
}

namespace {

// `depth` counts enclosing containers, so recursion stops at the limit even for values built in
// memory. Strings appear without quotes, and null renders empty: `[1,"a",null]` becomes "[1, a,
// ]".
QString boundedText(const nlohmann::json& value, int depth) {
    if (depth > kJsonDepthLimit) {
        return QStringLiteral("…");
    }
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            return {};
        case nlohmann::json::value_t::string:
            return QString::fromStdString(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
        case nlohmann::json::value_t::number_integer:
            return QString::number(value.get<qint64>());
        case nlohmann::json::value_t::number_unsigned:
            return QString::number(value.get<quint64>());
        case nlohmann::json::value_t::number_float:
            return QString::fromStdString(jsonDoubleText(value.get<double>()));
        case nlohmann::json::value_t::array: {
            QStringList parts;
            for (const auto& element : value) {
                parts << boundedText(element, depth + 1);
            }
            return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
        }
        case nlohmann::json::value_t::object: {
            QStringList parts;
            for (const auto& [key, element] : value.items()) {
                parts << QString::fromStdString(key) + QLatin1String(": ") +
                         boundedText(element, depth + 1);
            }
            return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
        }
        case nlohmann::json::value_t::binary:
            return {};
    }
    return {};
}

}  // namespace

JsonReader::JsonReader(const nlohmann::json& value, std::string path)
    : _value(&value), _path(std::move(path)) {}

bool JsonReader::isObject() const { return _value->is_object(); }

// A non-object value or a missing key reads as null.
const nlohmann::json& JsonReader::raw(std::string_view key) const {
    if (!_value->is_object()) {
        return nullJson();
    }
    auto it = _value->find(key);
    return it == _value->end() ? nullJson() : *it;
}

// False for an explicit null as well as for a missing key.
bool JsonReader::has(std::string_view key) const { return !raw(key).is_null(); }

std::string JsonReader::pathOf(std::string_view key) const {
    // Example: path "order" and key "items" give "order.items"; an empty path gives the key alone.
    return _path.empty() ? std::string(key) : _path + "." + std::string(key);
}

QString JsonReader::text(std::string_view key, const QString& fallback) const {
    const auto& value = raw(key);
    // Any non-null value is rendered rather than type-checked, so the number 5 yields "5".
    return value.is_null() ? fallback : jsonText(value);
}

std::optional<QString> JsonReader::optText(std::string_view key) const {
    const auto& value = raw(key);
    if (value.is_null()) {
        return std::nullopt;
    }
    return jsonText(value);
}

std::optional<qint64> JsonReader::optInt(std::string_view key) const {
    const auto& value = raw(key);
    if (value.is_null()) {
        return std::nullopt;
    }
    // `is_number_integer` is also true for unsigned values, hence the exclusion. Floats such as
    // 1.0 and strings such as "5" fall through to the throw.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<qint64>();
    }
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<quint64>();
        // An unsigned value above the qint64 maximum also reaches the throw.
        if (unsignedValue <= static_cast<quint64>(std::numeric_limits<qint64>::max())) {
            return static_cast<qint64>(unsignedValue);
        }
    }
    throw JsonFormatError(pathOf(key), "整数");
}

qint64 JsonReader::intOr(std::string_view key, qint64 fallback) const {
    return optInt(key).value_or(fallback);
}

std::optional<double> JsonReader::optNumber(std::string_view key) const {
    const auto& value = raw(key);
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_number()) {
        throw JsonFormatError(pathOf(key), "数字");
    }
    return value.get<double>();
}

double JsonReader::numberOr(std::string_view key, double fallback) const {
    return optNumber(key).value_or(fallback);
}

std::optional<bool> JsonReader::optBool(std::string_view key) const {
    const auto& value = raw(key);
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_boolean()) {
        throw JsonFormatError(pathOf(key), "布尔值");
    }
    return value.get<bool>();
}

// Only the literal true counts; the string "true" or the number 1 gives false.
bool JsonReader::isTrue(std::string_view key) const {
    const auto& value = raw(key);
    return value.is_boolean() && value.get<bool>();
}

// Only the literal false gives false; a missing key or any other value gives true.
bool JsonReader::isNotFalse(std::string_view key) const {
    const auto& value = raw(key);
    return !(value.is_boolean() && !value.get<bool>());
}

// A missing key gives a reader over null whose getters all report absence; any other non-object
// throws.
JsonReader JsonReader::object(std::string_view key) const {
    const auto& value = raw(key);
    if (!value.is_null() && !value.is_object()) {
        throw JsonFormatError(pathOf(key), "对象");
    }
    return JsonReader(value, pathOf(key));
}

// A non-array gives an empty list, and elements that are not objects are dropped without error.
std::vector<nlohmann::json> JsonReader::objects(std::string_view key) const {
    std::vector<nlohmann::json> out;
    const auto& value = raw(key);
    if (!value.is_array()) {
        return out;
    }
    for (const auto& element : value) {
        if (element.is_object()) {
            out.push_back(element);
        }
    }
    return out;
}

// Returns nullopt for a non-array, so an empty array stays distinct from a missing one. Null
// elements become empty strings.
std::optional<QStringList> JsonReader::texts(std::string_view key) const {
    const auto& value = raw(key);
    if (!value.is_array()) {
        return std::nullopt;
    }
    QStringList out;
    out.reserve(static_cast<qsizetype>(value.size()));
    for (const auto& element : value) {
        out << jsonText(element);
    }
    return out;
}
