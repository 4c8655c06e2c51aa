/*
 * Reads the update feed's JSON and decides whether it offers a newer build. Lenient readers turn
 * members of any JSON type into trimmed text or a saturated whole number. Version text is split at
 * "+" into a name and a build number, and names are compared piece by piece as numbers.
 * parseUpdateResponse ties these together: it takes the version from "data" or from the body's top
 * level, drops anything not above the running build, and fills the rest of UpdateInfo only for a
 * real offer.
 */
#include "core/update/version_rules.h"

#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace version_rules {

namespace {

constexpr qint64 kLargest = std::numeric_limits<qint64>::max();

// The number a run of digits stands for; a run too long for 64 bits counts as the largest.
qint64 digitsValue(QStringView digits) {
    qint64 value = 0;
    for (QChar c : digits) {
        const int digit = c.unicode() - '0';
        // The check comes before multiplying so the value never wraps. With value
        // 922337203685477580 and digit 8, the next step would pass the limit, so the largest is
        // returned at once; digit 7 still fits exactly.
        if (value > (kLargest - digit) / 10) {
            return kLargest;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::optional<QStringView> firstDigitRun(QStringView text) {
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Only ASCII 0 to 9 count, so "build12" yields "12" and "rc1x2" yields "1".
        const bool digit = text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9');
        if (digit && start < 0) {
            start = i;
        } else if (!digit && start >= 0) {
            return text.mid(start, i - start);
        }
    }
    if (start >= 0) {
        return text.mid(start);
    }
    return std::nullopt;
}

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    // A missing member, or any member looked up in a non-object, reads as one shared null, so
    // lookups can be chained without checking each level.
    static const nlohmann::json none;
    if (!object.is_object()) {
        return none;
    }
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

bool isTrue(const nlohmann::json& value) {
    // Only a JSON true counts; the string "true" or the number 1 leave the flag off.
    return value.is_boolean() && value.get<bool>();
}

}  // namespace

std::optional<QString> _str(const nlohmann::json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    QString text = jsonText(value).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<qint64> _int(const nlohmann::json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        // Unsigned values above the qint64 range saturate rather than turning negative.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(kLargest)) {
            return kLargest;
        }
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        const double whole = std::trunc(value.get<double>());
        // The thresholds sit just inside the qint64 range, so the cast below always stays in
        // range. Fractions drop toward zero: 3.9 gives 3 and -3.9 gives -3.
        if (whole >= 9.2e18) {
            return kLargest;
        }
        if (whole <= -9.2e18) {
            return std::numeric_limits<qint64>::min();
        }
        return static_cast<qint64>(whole);
    }
    bool ok = false;
    // Text such as " 42 " gives 42; "1.5" or "abc" fail and read as absent.
    const qint64 parsed = jsonText(value).trimmed().toLongLong(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }
    return parsed;
}

SplitVersion splitVersion(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    const qsizetype plus = trimmed.indexOf(QLatin1Char('+'));
    if (plus < 0) {
        return {trimmed, 0};
    }
    SplitVersion split{trimmed.left(plus).trimmed(), 0};
    // The code is the first digit run after the "+": "1.4.2+57" gives 57 and "1.4.2+x" gives 0. A
    // text starting with "+" leaves the name empty, which the parser rejects.
    if (const auto digits = firstDigitRun(QStringView(trimmed).mid(plus + 1))) {
        split.code = digitsValue(*digits);
    }
    return split;
}

QList<qint64> _segments(const QString& text) {
    QList<qint64> segments;
    for (const QString& piece : text.trimmed().split(QLatin1Char('.'))) {
        const auto digits = firstDigitRun(piece);
        // A piece without digits counts as 0, so "1.10.0-beta" gives 1, 10, 0 and "v2" gives 2.
        segments.append(digits ? digitsValue(*digits) : 0);
    }
    return segments;
}

int compareSemver(const QString& a, const QString& b) {
    const QList<qint64> left = _segments(a);
    const QList<qint64> right = _segments(b);
    // The shorter list is padded with zeros, so "1.2" equals "1.2.0", and "1.10" is above "1.9".
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qint64 x = i < left.size() ? left[i] : 0;
        const qint64 y = i < right.size() ? right[i] : 0;
        if (x != y) {
            return x > y ? 1 : -1;
        }
    }
    return 0;
}

int compareVersion(qint64 latestCode, const QString& latestName, qint64 currentCode,
                   const QString& currentName) {
    if (const int byName = compareSemver(latestName, currentName); byName != 0) {
        return byName;
    }
    // A code below 1 is treated as unknown, so equal names with a code missing on either side
    // compare equal.
    if (latestCode < 1 || currentCode < 1 || latestCode == currentCode) {
        return 0;
    }
    return latestCode > currentCode ? 1 : -1;
}

std::optional<UpdateInfo> parseUpdateResponse(const nlohmann::json& body, qint64 currentCode,
                                              const QString& currentName, bool* downgrade) {
    if (downgrade) {
        *downgrade = false;
    }
    const nlohmann::json& rawData = member(body, "data");
    // A non-object "data" is read as empty so that the top-level fallbacks below still apply.
    const nlohmann::json data = rawData.is_object() ? rawData : nlohmann::json::object();

    const QString latest = _str(member(data, "latest_version_name"))
                               .value_or(_str(member(body, "latest")).value_or(QString()));
    if (latest.isEmpty()) {
        return std::nullopt;
    }
    const SplitVersion split = splitVersion(latest);
    if (split.name.isEmpty()) {
        return std::nullopt;
    }
    UpdateInfo info;
    info.versionName = split.name;
    // An explicit "latest_version_code" wins over the number after "+" in the name.
    info.versionCode = _int(member(data, "latest_version_code")).value_or(split.code);

    const nlohmann::json& hasUpdate = member(data, "has_update");
    // Example with the running build 1.4.2 and code 57: "1.5.0+56" has the higher name but the
    // lower code, so it is not newer; "1.4.2+58" has an equal name and is newer by its code.
    const bool newer =
        compareVersion(info.versionCode, info.versionName, currentCode, currentName) > 0 &&
        // Two builds that both carry a number are told apart by it alone: a build number at or
        // below the running one is an older build, whatever its name says.
        !(info.versionCode > 0 && currentCode > 0 && info.versionCode <= currentCode);
    // A boolean "has_update" alone decides whether anything is offered, so the feed can withhold a
    // newer build; without that member, the comparison decides.
    const bool offered = hasUpdate.is_boolean() ? hasUpdate.get<bool>() : newer;
    if (!offered) {
        return std::nullopt;
    }
    if (!newer) {
        // Installing it would take the till back to an older build, perhaps one with a known
        // fault; a feed that asks for it is wrong or hostile.
        if (downgrade) {
            *downgrade = true;
        }
        return std::nullopt;
    }

    info.downloadUrl =
        _str(member(data, "download_url")).value_or(_str(member(body, "url")).value_or(QString()));
    if (info.downloadUrl.isEmpty()) {
        return std::nullopt;
    }

    const auto minimum = _int(member(data, "min_supported_version_code"));
    // The update is forced when either level sets "force_update" to true, or when a known running
    // code is below a positive minimum.
    info.force = isTrue(member(data, "force_update")) || isTrue(member(body, "force_update")) ||
                 (minimum && *minimum > 0 && currentCode > 0 && currentCode < *minimum);
    info.changelog = _str(member(data, "changelog")).value_or(QString());
    info.fileSize = _int(member(data, "file_size")).value_or(0);
    // Digests are lower-cased to match lower-case hex; absent ones stay empty.
    info.md5 = _str(member(data, "md5")).value_or(QString()).toLower();
    info.sha256 = _str(member(data, "sha256")).value_or(QString()).toLower();
    return info;
}

}  // namespace version_rules
