#pragma once

#include "core/update/installer_channel.h"
#include "core/update/update_info.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ApiClient;
class CancelToken;
class QFile;
class SessionStore;

// A failure of the update, worded for the dialog.
class UpdateException : public std::exception {
public:
    explicit UpdateException(QString message, bool packageRejected = false)
        : message(std::move(message)),
          packageRejected(packageRejected),
          _what(this->message.toStdString()) {}
    const char* what() const noexcept override { return _what.c_str(); }

    QString message;
    // The package on disk failed its check and is gone: trying again means downloading.
    bool packageRejected = false;

private:
    std::string _what;
};

// The download was cancelled by the operator.
class UpdateCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

struct UpdateServiceOptions {
    // Where packages are kept; empty: "updates" in the program's cache folder.
    QString cacheDir;
    // The "platform" asked of the feed; empty: the build setting.
    QString platform;
    std::chrono::milliseconds feedReceiveTimeout{std::chrono::seconds(15)};
    // None: the desktop has no host installer.
    std::shared_ptr<InstallerChannel> installer;
    // None: opening with the default application is not possible.
    PackageOpener opener;
    // The running version; unset, the application's version and the build's number.
    std::optional<QString> versionName;
    std::optional<QString> buildNumber;
    // The local clock the prompt pause goes by.
    std::function<QDateTime()> now;
    // A download cut off part-way is resumed from what arrived at most this often per attempt.
    int resumeLimit = 5;
    // When the silent check runs after start; none: never (tests that do not want it).
    std::optional<std::chrono::milliseconds> silentCheckDelay = std::chrono::seconds(3);
};

// Checks the feed for a newer version, keeps the prompt's memory and brings a package
// from the feed's address, verified, to the installer.
class UpdateService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kFeedPath = "/api/app/version";

    UpdateService(ApiClient& api, SessionStore& store, UpdateServiceOptions options = {},
                  QObject* parent = nullptr);
    ~UpdateService() override;

    const UpdateServiceOptions& options() const { return _options; }
    // The running version, read once.
    QString currentVersionName();
    qint64 currentVersionCode();
    // The private folder packages live in.
    QString packageDir() const;

    // Never fails: anything that goes wrong means no update is offered.
    QCoro::Task<UpdateCheckResult> checkUpdate();
    QCoro::Task<bool> shouldSkipPrompt(UpdateInfo info);
    QCoro::Task<> markPrompted();
    QCoro::Task<> ignoreVersion(qint64 code);

    using Progress = std::function<void(qint64 received, qint64 total)>;
    // The verified package's path. Fails with UpdateException, or UpdateCancelled.
    QCoro::Task<QString> downloadAndVerify(UpdateInfo info, Progress onProgress,
                                           std::function<void()> onVerifying);
    void cancelDownload();
    // Checks the package against `info` once more, then hands it to the installer.
    QCoro::Task<> installApk(QString path, UpdateInfo info);

    // The file name a version's package gets: no separators, no "..", whatever the feed says.
    static QString packageFileName(const UpdateInfo& info);
    static QString _safeVersionName(const QString& name);
    // Whether `url` may be downloaded from: https, or the service itself in a local build.
    bool isTrustedSource(const QUrl& url) const;
    // The feed vouches for a package by a digest: SHA-256, or MD5 lacking it.
    static bool isVouchedFor(const UpdateInfo& info);
    // Whether the file at `path` is the package `info` describes. The digests are worked out
    // on a pool thread: tens of megabytes take long enough to freeze the window.
    static QCoro::Task<bool> _verify(QString path, UpdateInfo info);
    // Lower-case hexadecimal MD5 and SHA-256 of a file; none when it cannot be read.
    struct Digests {
        QString md5;
        QString sha256;
    };
    static std::optional<Digests> _digest(const QString& path);
    // Deletes this program's other packages (and their partial downloads) in `dir`.
    static void _cleanStaleApks(const QString& dir, const QString& keepPath);

private:
    QCoro::Task<> _fetch(QUrl url, QString partPath, qint64 expectedSize,
                         std::shared_ptr<CancelToken> cancel, Progress onProgress);
    QDateTime _now() const;
    void _readCurrentVersion();

    ApiClient& _api;
    SessionStore& _store;
    UpdateServiceOptions _options;
    std::optional<std::pair<QString, qint64>> _current;
    std::shared_ptr<CancelToken> _cancel;
    bool _downgradeLogged = false;  // a feed that keeps offering one is logged once
};
