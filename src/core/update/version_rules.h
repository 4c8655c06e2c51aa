#pragma once

#include "core/update/update_info.h"

#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// How the update feed's versions are read and compared. Written out rather than taken from
// QVersionNumber: "1.10.0-beta" and "v2" must read the way the service writes them.
namespace version_rules {

struct SplitVersion {
    QString name;
    qint64 code = 0;
};

// Trimmed text; none for absent, null or blank.
std::optional<QString> _str(const nlohmann::json& value);
// Integers stay, other numbers lose their fraction, anything else is parsed as decimal text.
std::optional<qint64> _int(const nlohmann::json& value);

// "1.4.2+57" → 1.4.2 and 57; "2.0.0+build12" → code 12; no "+" → code 0.
SplitVersion splitVersion(const QString& text);
// Each dot-separated piece as the number of its first run of digits, 0 without one.
QList<qint64> _segments(const QString& text);
// 1, 0 or -1, segment by segment; a missing segment counts as 0.
int compareSemver(const QString& a, const QString& b);
// The names decide; equal names are decided by the codes only when both are at least 1.
int compareVersion(qint64 latestCode, const QString& latestName, qint64 currentCode,
                   const QString& currentName);

// The update the feed's answer offers to a terminal running `currentName`/`currentCode`.
// A version not above the running one is never offered, whatever "has_update" or
// "force_update" say; `downgrade`, when given, tells when the feed offered one all the same.
std::optional<UpdateInfo> parseUpdateResponse(const nlohmann::json& body, qint64 currentCode,
                                              const QString& currentName,
                                              bool* downgrade = nullptr);

}  // namespace version_rules
