#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A field of an answer had a JSON type that no reading rule accepts. The record
// cannot be trusted, so the whole call fails with this.
class JsonFormatError : public std::runtime_error {
public:
    JsonFormatError(std::string path, std::string_view expected);
    const std::string& path() const { return _path; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    std::string _path;
};

// The text form of any JSON value, as records read it: texts as they are,
// numbers in their shortest round-trip decimal (12 -> "12", 12.0 -> "12.0",
// 8.5 -> "8.5"), booleans "true"/"false", null as empty text. Objects and arrays
// get a readable form that is deliberately not JSON, so that nothing mistakes it
// for a document.
QString jsonText(const nlohmann::json& value);

// Shortest round-trip decimal of a double, always with a fraction or exponent.
std::string jsonDoubleText(double value);

// Reads the fields of one JSON object with the house defaults. A missing or null
// key takes the default; a key of the wrong type throws JsonFormatError naming
// the key's path. Reading from a value that is not an object behaves as if every
// key were missing.
class JsonReader {
public:
    explicit JsonReader(const nlohmann::json& value, std::string path = {});
    // The reader only points at the value: it must outlive the reader.
    JsonReader(nlohmann::json&& value, std::string path = {}) = delete;

    bool isObject() const;
    bool has(std::string_view key) const;  // present and not null
    const nlohmann::json& raw(std::string_view key) const;  // null when missing

    // Text form of whatever stands there; `fallback` when missing or null.
    QString text(std::string_view key, const QString& fallback = {}) const;
    // none when missing or null, else the text form.
    std::optional<QString> optText(std::string_view key) const;

    // Must be a JSON integer when present.
    std::optional<qint64> optInt(std::string_view key) const;
    qint64 intOr(std::string_view key, qint64 fallback) const;
    // Must be a JSON number (integer or not) when present.
    std::optional<double> optNumber(std::string_view key) const;
    double numberOr(std::string_view key, double fallback) const;

    // Must be a JSON boolean when present.
    std::optional<bool> optBool(std::string_view key) const;

    // True only when the value is JSON true.
    bool isTrue(std::string_view key) const;
    // False only when the value is JSON false.
    bool isNotFalse(std::string_view key) const;

    // A nested object; an empty reader when missing or null, an error when not an object.
    JsonReader object(std::string_view key) const;
    // The object entries of a list, skipping every other entry; empty when missing,
    // null or not a list.
    std::vector<nlohmann::json> objects(std::string_view key) const;
    // Text form of each element; none when the value is not a list.
    std::optional<QStringList> texts(std::string_view key) const;

    std::string pathOf(std::string_view key) const;

private:
    const nlohmann::json* _value;
    std::string _path;
};
