#pragma once

#include <QString>

#include <optional>

// A newer version the update feed offers.
struct UpdateInfo {
    QString versionName;     // 1.4.2
    qint64 versionCode = 0;  // its build number; 0 when the feed gave none
    bool force = false;      // the terminal may not be used on without it
    QString downloadUrl;
    QString changelog;
    qint64 fileSize = 0;  // bytes; 0 when not given
    QString md5;          // lower-case hexadecimal; empty when not given
    QString sha256;       // lower-case hexadecimal; empty when not given

    // "12.3MB"; empty when the size is unknown.
    QString fileSizeLabel() const;
};

// What one check found: an update to offer or none, and the version running now.
struct UpdateCheckResult {
    std::optional<UpdateInfo> info;
    QString currentVersionName;
    qint64 currentVersionCode = 0;

    // "1.4.1(50)", or the name alone without a build number.
    QString currentLabel() const;
};

// Bytes as megabytes with one decimal: "1.5MB".
QString megabytesLabel(qint64 bytes);
