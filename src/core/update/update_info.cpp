/*
 * Formats update sizes and version labels for display.
 */
#include "core/update/update_info.h"

QString megabytesLabel(qint64 bytes) {
    return QString::number(static_cast<double>(bytes) / 1024.0 / 1024.0, 'f', 1) +
           QStringLiteral("MB");
}

QString UpdateInfo::fileSizeLabel() const {
    // A size under one byte counts as unknown; 1572864 bytes gives "1.5MB".
    return fileSize < 1 ? QString() : megabytesLabel(fileSize);
}

QString UpdateCheckResult::currentLabel() const {
    // A build number of 0 or less counts as missing, and only the name is shown.
    if (currentVersionCode < 1) {
        return currentVersionName;
    }
    return QStringLiteral("%1(%2)").arg(currentVersionName).arg(currentVersionCode);
}
