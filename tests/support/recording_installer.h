#pragma once

#include "core/update/installer_channel.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringList>

#include <optional>

namespace testsupport {

// Records every package handed to it, with the file's bytes at that moment; refuses with
// `refusal` while one is set.
class RecordingInstaller : public InstallerChannel {
public:
    QCoro::Task<> installApk(QString path) override {
        paths << path;
        QFile file(path);
        contents << (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        if (refusal) {
            throw *refusal;
        }
        co_return;
    }

    QStringList paths;
    QList<QByteArray> contents;
    std::optional<InstallerError> refusal;
};

// Stands in for the desktop's "open with the default application".
struct RecordingOpener {
    QStringList paths;
    QList<QByteArray> contents;
    std::optional<QString> failure;

    PackageOpener opener() {
        return [this](const QString& path) {
            paths << path;
            QFile file(path);
            contents << (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
            return failure;
        };
    }
};

}  // namespace testsupport
