/*
 * Checks the update feed, downloads and verifies a package, and hands it to an installer.
 * checkUpdate sends the running version to the feed and parses the answer. shouldSkipPrompt,
 * markPrompted and ignoreVersion keep prompts rare through the session store. downloadAndVerify
 * writes into a ".part" file through fetchPackage, which follows trusted redirects and resumes cut
 * answers with Range requests, then renames the file into place and checks its size and digests,
 * trying a second time if either step fails. A shared CancelToken held in _cancel lets
 * cancelDownload stop it. installApk re-checks the file, then asks the installer channel or falls
 * back to the opener.
 */
#include "core/update/update_service.h"

#include "core/api/api_client.h"
#include "core/api/bounded_json.h"
#include "core/api/cancel_token.h"
#include "core/config/build_settings.h"
#include "core/storage/session_store.h"
#include "core/update/version_rules.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrlQuery>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <nlohmann/json.hpp>

Q_LOGGING_CATEGORY(lcUpdate, "mallpos.update")

namespace {

const QString kVerifyFailed = QStringLiteral("安装包校验失败，请稍后重试");
const QString kUntrustedSource = QStringLiteral("安装包地址不受信任，已拒绝下载");
// Any update prompt within the last 24 hours holds back the next optional one.
constexpr qint64 kPromptPauseMs = 24LL * 3600 * 1000;
// Without a size from the feed, a download larger than this is not a package we want.
constexpr qint64 kLargestPackage = 4LL * 1024 * 1024 * 1024;
// Counted across a whole fetchPackage call, restarts and resumes included; the sixth redirect
// fails the attempt.
constexpr int kMaxRedirects = 5;

// Why one download attempt failed, before it is worded for the dialog.
struct FetchFailure {
    std::optional<TransportFailure> transport;  // none: not the network (the disk, say)
    QString detail;
};

// Timeouts and a lost connection get their own wording, and every other transport failure gets a
// generic one. A failure off the network carries its own detail.
QString wordingOf(const FetchFailure& failure) {
    if (!failure.transport) {
        return QStringLiteral("下载失败：%1").arg(failure.detail);
    }
    switch (*failure.transport) {
        case TransportFailure::ConnectTimeout:
        case TransportFailure::SendTimeout:
        case TransportFailure::ReceiveTimeout:
            return QStringLiteral("下载超时，请检查网络后重试");
        case TransportFailure::ConnectionError:
            return QStringLiteral("网络不可用，请检查网络后重试");
        default:
            return QStringLiteral("下载失败，请稍后重试");
    }
}

// The kinds of installer a desktop opens by itself; anything else keeps the feed's ".apk".
QString packageSuffix(const QString& downloadUrl) {
    // Only the URL's path decides, lower-cased, so a query string cannot change the suffix;
    // ".../SETUP.MSI?x=1" gives ".msi".
    const QString path = QUrl(downloadUrl).path().toLower();
    for (const char* suffix : {".exe", ".msi", ".deb", ".rpm"}) {
        if (path.endsWith(QLatin1String(suffix))) {
            return QLatin1String(suffix);
        }
    }
    // AppImage keeps its usual capitalisation, which is the spelling ownPackageName expects.
    if (path.endsWith(QLatin1String(".appimage"))) {
        return QStringLiteral(".AppImage");
    }
    return QStringLiteral(".apk");
}

// Matches the names packageFileName produces, with or without ".part", so _cleanStaleApks deletes
// only this program's packages.
const QRegularExpression& ownPackageName() {
    static const QRegularExpression pattern(QStringLiteral(
        "^tolvik-mall-[0-9A-Za-z._-]+-\\d+\\.(apk|exe|msi|deb|rpm|AppImage)(\\.part)?$"));
    return pattern;
}

// Leaves the directory open to its owner alone; false when it cannot be created or its permissions
// cannot be set.
bool ensurePrivateDir(const QString& dir) {
    if (!QDir().mkpath(dir)) {
        return false;
    }
    return QFile::setPermissions(
        dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "bytes 100-199/1000" → first byte and whole size (-1 when "*").
std::optional<std::pair<qint64, qint64>> parseContentRange(const QByteArray& header) {
    // The last byte is matched but not used; the caller only checks that the first byte equals the
    // bytes already on disk.
    static const QRegularExpression pattern(QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)$"));
    const auto match = pattern.match(QString::fromLatin1(header.trimmed()));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const qint64 first = match.captured(1).toLongLong();
    const qint64 whole =
        match.captured(3) == QLatin1String("*") ? -1 : match.captured(3).toLongLong();
    return std::pair{first, whole};
}

// What one fetchPackage call needs: the start URL, the partial file, the feed's size (0 if none),
// how many restarts and resumes are allowed, and the test each redirect target must pass.
struct FetchPlan {
    QUrl url;
    QString partPath;
    qint64 expectedSize = 0;
    int resumeLimit = 0;
    std::function<bool(const QUrl&)> trusted;
};

// Where one answer's bytes go: appended to the partial file, or over it from the start.
struct PartSink {
    QFile file;
    // HTTP status of this answer; 0 until beginAnswer has read its headers.
    int status = 0;
    // True only while the file is open for this answer; a body that arrives otherwise, such as a
    // redirect or an error page, is dropped.
    bool writing = false;
    bool restart = false;  // the answer does not continue the partial file: start over
    QString diskError;
    qint64 received = 0;  // bytes of the package on disk
    qint64 total = 0;     // bytes the package has, 0 when unknown
    // The most bytes the package may reach: the feed's size, else kLargestPackage.
    qint64 limit = 0;
};

// Runs once per answer, on whichever of metaDataChanged or readyRead comes first, and decides how
// the partial file is opened. A 206 must begin exactly at the bytes on disk. With have = 100,
// "bytes 100-199/1000" appends and sets the total to 1000, while "bytes 0-999/1000" sets restart.
// A 200 truncates the file, and any other status leaves writing off.
void beginAnswer(PartSink& sink, QNetworkReply* reply, qint64 have) {
    if (sink.status != 0) {
        return;
    }
    sink.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    if (sink.status == 206) {
        const auto range = parseContentRange(reply->rawHeader("Content-Range"));
        if (!range || range->first != have) {
            sink.restart = true;
            // Ending the reply here lets fetchPackage see restart, delete the partial file and ask
            // again without Range.
            reply->abort();
            return;
        }
        mode |= QIODevice::Append;
        sink.received = have;
        sink.total = range->second > 0 ? range->second : (length > 0 ? have + length : 0);
    } else if (sink.status == 200) {
        // The server sends the whole package: what was there goes.
        mode |= QIODevice::Truncate;
        sink.received = 0;
        sink.total = length > 0 ? length : 0;
    } else {
        return;
    }
    if (!sink.file.open(mode)) {
        sink.diskError = sink.file.errorString();
        // The disk error is raised after the reply ends, ahead of any network check.
        reply->abort();
        return;
    }
    sink.writing = true;
}

// One download attempt into the partial file, resumed with Range after a cut.
QCoro::Task<> fetchPackage(QPointer<ApiClient> api, FetchPlan plan,
                           std::shared_ptr<CancelToken> cancel,
                           UpdateService::Progress onProgress) {
    // Each pass sends one GET that starts from the bytes on disk. The loop goes on after a
    // redirect, a restart or a resumable cut, and ends when the package is whole or an exception
    // is thrown.
    QUrl current = plan.url;
    int redirects = 0;
    int resumes = 0;
    while (true) {
        // A client that is gone or a tripped token ends the loop before any request is sent.
        if (!api || cancel->isCancelled()) {
            throw UpdateCancelled();
        }
        const QFileInfo existing(plan.partPath);
        // The size is read again on every pass, so bytes written by the previous pass become the
        // Range start.
        const qint64 have = existing.exists() ? existing.size() : 0;
        ApiClient::RawGetOptions options;
        options.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("*/*")});
        // Byte ranges count bytes of the package itself, never of a compressed form.
        options.headers.append(
            {QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")});
        if (have > 0) {
            options.headers.append({QByteArrayLiteral("Range"),
                                    QByteArrayLiteral("bytes=") + QByteArray::number(have) + '-'});
        }
        // However this pass ends, the reply is released with deleteLater.
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
            api->startGet(current, cancel.get(), options),
            [](QNetworkReply* r) { r->deleteLater(); });
        // The sink is shared by the lambdas below, which use the reply as their context object.
        auto sink = std::make_shared<PartSink>();
        sink->file.setFileName(plan.partPath);
        sink->limit = plan.expectedSize > 0 ? plan.expectedSize : kLargestPackage;
        QNetworkReply* raw = reply.get();
        // Appends everything that is readable, and aborts the reply when the package would grow
        // past the limit or a write falls short. Progress is reported against the server's total,
        // else the feed's size, and not at all when neither is known.
        const auto onData = [sink, raw, have, onProgress, expected = plan.expectedSize] {
            beginAnswer(*sink, raw, have);
            if (!sink->writing) {
                return;
            }
            const QByteArray data = raw->readAll();
            if (sink->received + data.size() > sink->limit) {
                sink->diskError = QStringLiteral("安装包大小与更新信息不符");
                sink->writing = false;
                raw->abort();
                return;
            }
            if (sink->file.write(data) != data.size()) {
                sink->diskError = sink->file.errorString();
                sink->writing = false;
                raw->abort();
                return;
            }
            sink->received += data.size();
            const qint64 total = sink->total > 0 ? sink->total : expected;
            if (onProgress && total > 0) {
                onProgress(sink->received, total);
            }
        };
        QObject::connect(raw, &QNetworkReply::metaDataChanged, raw,
                         [sink, raw, have] { beginAnswer(*sink, raw, have); });
        QObject::connect(raw, &QNetworkReply::readyRead, raw, onData);
        co_await raw;
        if (!raw->isFinished()) {
            // Only the client's end resumes an unfinished reply.
            throw UpdateCancelled();
        }
        // Takes any bytes still unread when the reply finished, and sets up the sink for an answer
        // that never emitted readyRead.
        onData();
        // Closed before any decision, so the next pass sees the real size and the file can be
        // removed or renamed.
        sink->file.close();
        if (cancel->isCancelled()) {
            throw UpdateCancelled();
        }
        // Checked before the network state: the abort that a disk or size error caused would
        // otherwise look like a cancel below.
        if (!sink->diskError.isEmpty()) {
            throw FetchFailure{std::nullopt, sink->diskError};
        }
        // A 206 that did not continue the file: drop the file and ask for the whole package, which
        // counts against resumeLimit.
        if (sink->restart) {
            QFile::remove(plan.partPath);
            if (++resumes > plan.resumeLimit) {
                throw FetchFailure{TransportFailure::BadResponse, {}};
            }
            continue;
        }
        if (ApiClient::failureKindOf(raw) == TransportFailure::Cancelled) {
            // Aborted from outside: the client is ending.
            throw UpdateCancelled();
        }
        const int status = sink->status;
        if (isRedirect(status)) {
            // A relative Location is resolved against the current URL. Each target must pass
            // plan.trusted, so an HTTPS feed cannot be sent to plain HTTP outside the local
            // service.
            const QUrl target = current.resolved(
                raw->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
            if (!plan.trusted(target)) {
                throw UpdateException(kUntrustedSource);
            }
            if (++redirects > kMaxRedirects) {
                throw FetchFailure{TransportFailure::BadResponse, {}};
            }
            current = target;
            continue;
        }
        if (status == 416 && have > 0) {
            // The partial file does not fit what the server has now.
            QFile::remove(plan.partPath);
            if (++resumes > plan.resumeLimit) {
                throw FetchFailure{TransportFailure::BadResponse, {}};
            }
            continue;
        }
        // The package is whole only with no network error, a 200 or 206, and, when a total is
        // known, exactly that many bytes; with an unknown total the answer is taken as whole.
        const bool complete = raw->error() == QNetworkReply::NoError &&
                              (status == 200 || status == 206) &&
                              (sink->total <= 0 || sink->received == sink->total);
        if (complete) {
            co_return;
        }
        // A cut counts as progress only if this answer wrote past what was on disk before it. For
        // a 206 from have = 500, the received count must pass 500; for a 200, it must pass 0. A
        // server that fails at once is therefore not retried.
        const bool progressed = sink->writing && sink->received > (status == 206 ? have : 0);
        // One resumeLimit budget covers resumes, restarts and 416 answers for the whole call.
        if (progressed && resumes < plan.resumeLimit) {
            ++resumes;
            qCInfo(lcUpdate) << "download cut at" << sink->received << "bytes; resuming";
            continue;
        }
        // A clean 200 or 206 that ended short counts as Unknown; otherwise the client's own
        // classification of the reply is used.
        throw FetchFailure{
            raw->error() == QNetworkReply::NoError && (status == 200 || status == 206)
                ? TransportFailure::Unknown
                : ApiClient::failureKindOf(raw),
            {}};
    }
}

}  // namespace

UpdateService::UpdateService(ApiClient& api, SessionStore& store, UpdateServiceOptions options,
                             QObject* parent)
    : QObject(parent), _api(api), _store(store), _options(std::move(options)) {}

// Trips any running download's token, so that fetch ends with UpdateCancelled instead of writing
// on.
UpdateService::~UpdateService() {
    cancelDownload();
}

// Reads the running version once and caches it. The name comes from the options, else the
// application version, else the build-time name when that is empty. The build number is trimmed,
// so " 50 " gives 50, and anything that is not a base-10 integer, such as "50a", gives 0.
void UpdateService::_readCurrentVersion() {
    if (_current) {
        return;
    }
    QString name = _options.versionName.value_or(QCoreApplication::applicationVersion());
    if (name.isEmpty()) {
        name = QStringLiteral(MALLPOS_VERSION_NAME);
    }
    const QString build =
        _options.buildNumber.value_or(QString::number(MALLPOS_BUILD_NUMBER)).trimmed();
    bool ok = false;
    const qint64 code = build.toLongLong(&ok, 10);
    _current = std::pair{name, ok ? code : 0};
}

QString UpdateService::currentVersionName() {
    _readCurrentVersion();
    return _current->first;
}

qint64 UpdateService::currentVersionCode() {
    _readCurrentVersion();
    return _current->second;
}

// The options' cache directory when it is set, else an "updates" folder under the platform cache
// location.
QString UpdateService::packageDir() const {
    if (!_options.cacheDir.isEmpty()) {
        return QDir::cleanPath(_options.cacheDir);
    }
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                           QStringLiteral("/updates"));
}

QDateTime UpdateService::_now() const {
    return _options.now ? _options.now() : QDateTime::currentDateTime();
}

// Does not throw std::exception: an error from the request or the parse is logged, and the result
// comes back without info but still carries the running version. A body that is not a JSON object
// also gives no info.
QCoro::Task<UpdateCheckResult> UpdateService::checkUpdate() {
    UpdateCheckResult result;
    result.currentVersionName = currentVersionName();
    result.currentVersionCode = currentVersionCode();
    QUrl url = _api.urlFor(QLatin1String(kFeedPath));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_type"), QStringLiteral("mall"));
    query.addQueryItem(QStringLiteral("platform"), _options.platform.isEmpty()
                                                       ? QStringLiteral(MALLPOS_UPDATE_PLATFORM)
                                                       : _options.platform);
    query.addQueryItem(QStringLiteral("version_code"), QString::number(result.currentVersionCode));
    query.addQueryItem(QStringLiteral("version_name"), result.currentVersionName);
    query.addQueryItem(QStringLiteral("channel"), QStringLiteral("official"));
    url.setQuery(query);
    ApiClient::RawGetOptions options;
    options.receiveTimeout = _options.feedReceiveTimeout;
    // self guards the one member written after the await, the flag that limits the downgrade
    // warning to once per service.
    const QPointer<UpdateService> self(this);
    try {
        // Only locals are touched after this: the service may be gone when the answer comes.
        const ApiClient::RawResponse answer = co_await _api.getRaw(url, nullptr, options);
        // Read before sign-in, at every start: an answer nested too deep must not be walked.
        const auto body = parseJsonBounded(answer.body.constData(),
                                           answer.body.constData() + answer.body.size());
        if (body.is_object()) {
            bool downgrade = false;
            result.info = version_rules::parseUpdateResponse(body, result.currentVersionCode,
                                                             result.currentVersionName, &downgrade);
            if (downgrade && self && !self->_downgradeLogged) {
                self->_downgradeLogged = true;
                qCWarning(lcUpdate).noquote()
                    << "update feed offered a build not above the running one; ignored";
            }
        }
    } catch (const std::exception& error) {
        qCInfo(lcUpdate).noquote() << "update check failed:" << error.what();
    }
    co_return result;
}

// True means the prompt is not shown. A forced update is always shown. Otherwise an ignored
// version, a service that is gone, or any prompt within the pause holds it back, and a store that
// cannot be read lets the prompt show.
QCoro::Task<bool> UpdateService::shouldSkipPrompt(UpdateInfo info) {
    if (info.force) {
        co_return false;
    }
    QPointer<UpdateService> self(this);
    // The store and the clock are taken before the first await; after it only self is checked.
    SessionStore& store = _store;
    const QDateTime now = _now();
    try {
        const auto ignored = co_await store.ignoredUpdateCode();
        if (ignored && *ignored == info.versionCode) {
            co_return true;
        }
        if (!self) {
            co_return true;
        }
        const auto last = co_await store.lastUpdatePromptAt();
        if (last) {
            // A time ahead of the clock (set wrong back then) holds nothing back.
            const qint64 since = last->msecsTo(now);
            // A prompt 23 hours ago gives since = 82800000 ms, under the 86400000 ms pause, so the
            // prompt is skipped.
            if (since >= 0 && since < kPromptPauseMs) {
                co_return true;
            }
        }
    } catch (const std::exception& error) {
        qCWarning(lcUpdate).noquote() << "update prompt memory unreadable:" << error.what();
    }
    co_return false;
}

QCoro::Task<> UpdateService::markPrompted() {
    co_await _store.saveLastUpdatePromptAt(_now());
}

QCoro::Task<> UpdateService::ignoreVersion(qint64 code) {
    co_await _store.saveIgnoredUpdateCode(code);
}

// Keeps ASCII letters, digits, '.', '_' and '-', collapses runs of dots, strips leading dots and
// caps the result at 64 characters. "../1.4..2 beta" becomes "1.4.2beta", and a name with nothing
// left becomes "unknown".
QString UpdateService::_safeVersionName(const QString& name) {
    QString safe;
    for (QChar c : name) {
        const bool allowed = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                             (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                             (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                             c == QLatin1Char('.') || c == QLatin1Char('_') ||
                             c == QLatin1Char('-');
        if (!allowed || (c == QLatin1Char('.') && safe.endsWith(QLatin1Char('.')))) {
            continue;
        }
        safe.append(c);
    }
    while (safe.startsWith(QLatin1Char('.'))) {
        safe.remove(0, 1);
    }
    safe.truncate(64);
    return safe.isEmpty() ? QStringLiteral("unknown") : safe;
}

// Version "1.4.2", code 51 and a URL ending in ".msi" give "tolvik-mall-1.4.2-51.msi"; a negative
// code is written as 0.
QString UpdateService::packageFileName(const UpdateInfo& info) {
    return QStringLiteral("tolvik-mall-%1-%2%3")
        .arg(_safeVersionName(info.versionName))
        .arg(std::max<qint64>(info.versionCode, 0))
        .arg(packageSuffix(info.downloadUrl));
}

// Any valid HTTPS URL with a host passes; plain HTTP passes only when the client is configured as
// local and the URL belongs to the service itself.
bool UpdateService::isTrustedSource(const QUrl& url) const {
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    return _api.config().isLocal() && _api.isServiceUrl(url);
}

// True when the feed gave at least one digest to check the package against.
bool UpdateService::isVouchedFor(const UpdateInfo& info) {
    return !info.sha256.isEmpty() || !info.md5.isEmpty();
}

// Computes both digests in one pass over 1 MiB chunks as lower-case hex. Gives none when the file
// cannot be opened or a read fails.
std::optional<UpdateService::Digests> UpdateService::_digest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(1 << 20);
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError) {
            return std::nullopt;
        }
        md5.addData(chunk);
        sha256.addData(chunk);
    }
    return Digests{QString::fromLatin1(md5.result().toHex()),
                   QString::fromLatin1(sha256.result().toHex())};
}

// Accepts only a regular, non-empty file that is not a symlink, whose size matches the feed's when
// given, and whose every given digest matches, compared ignoring case. Hashing runs on the global
// thread pool, and the coroutine waits on its future.
QCoro::Task<bool> UpdateService::_verify(QString path, UpdateInfo info) {
    const QFileInfo file(path);
    if (!file.exists() || file.isSymLink() || !file.isFile() || file.size() <= 0) {
        co_return false;
    }
    if (info.fileSize >= 1 && info.fileSize != file.size()) {
        co_return false;
    }
    // Nothing the feed did not vouch for goes to the installer.
    if (!isVouchedFor(info)) {
        co_return false;
    }
    auto promise = std::make_shared<QPromise<std::optional<Digests>>>();
    QFuture<std::optional<Digests>> reading = promise->future();
    promise->start();
    // The worker holds its own reference to the promise, so the promise lives until the worker
    // finishes.
    QThreadPool::globalInstance()->start([promise, path] {
        promise->addResult(_digest(path));
        promise->finish();
    });
    const std::optional<Digests> digests = co_await reading;
    if (!digests) {
        co_return false;
    }
    if (!info.md5.isEmpty() && info.md5.compare(digests->md5, Qt::CaseInsensitive) != 0) {
        co_return false;
    }
    co_return info.sha256.isEmpty() ||
        info.sha256.compare(digests->sha256, Qt::CaseInsensitive) == 0;
}

// Deletes this program's older packages and partial files in the folder. It keeps the target and
// its ".part", so an interrupted download of the same version can resume, and leaves files of
// other names alone.
void UpdateService::_cleanStaleApks(const QString& dir, const QString& keepPath) {
    const QString keep = QFileInfo(keepPath).fileName();
    const QString keepPart = keep + QStringLiteral(".part");
    const QDir folder(dir);
    for (const QFileInfo& entry :
         folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString name = entry.fileName();
        if (name == keep || name == keepPart || !ownPackageName().match(name).hasMatch()) {
            continue;
        }
        if (!QFile::remove(entry.filePath())) {
            qCInfo(lcUpdate).noquote() << "could not delete old package" << name;
        }
    }
}

QCoro::Task<QString> UpdateService::downloadAndVerify(UpdateInfo info, Progress onProgress,
                                                      std::function<void()> onVerifying) {
    // In StrictMode a malformed URL is invalid, and isTrustedSource then refuses it.
    const QUrl url(info.downloadUrl, QUrl::StrictMode);
    if (!isTrustedSource(url)) {
        throw UpdateException(kUntrustedSource);
    }
    // Refused before any byte is fetched, since _verify would reject the package anyway.
    if (!isVouchedFor(info)) {
        throw UpdateException(kVerifyFailed);
    }
    const QString dir = packageDir();
    if (!ensurePrivateDir(dir)) {
        throw UpdateException(QStringLiteral("下载失败：无法创建下载目录"));
    }
    const QString path = dir + QLatin1Char('/') + packageFileName(info);
    const QString partPath = path + QStringLiteral(".part");
    _cleanStaleApks(dir, path);

    // A fresh token for each download; cancelDownload reaches only the one stored last.
    auto cancel = std::make_shared<CancelToken>();
    _cancel = cancel;
    QPointer<ApiClient> api(&_api);
    const bool local = _api.config().isLocal();
    // The redirect test copies only the client pointer and the local flag, so it keeps working
    // after the service is gone; its rule matches isTrustedSource.
    FetchPlan plan{
        url, partPath, info.fileSize, _options.resumeLimit, [api, local](const QUrl& target) {
            if (!api || !target.isValid() || target.host().isEmpty()) {
                return false;
            }
            return target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ||
                   (local && api->isServiceUrl(target));
        }};
    // From here on only locals: the service may end while the download is under way.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // A file already at the final path is verified straight away; otherwise it is fetched and
        // renamed into place. A failed fetch, or a package that fails the check and is deleted,
        // leads to a second attempt, after which the error is raised.
        if (!QFileInfo::exists(path)) {
            std::optional<FetchFailure> failure;
            try {
                co_await fetchPackage(api, plan, cancel, onProgress);
            } catch (const FetchFailure& failed) {
                failure = failed;
            } catch (const UpdateCancelled&) {
                // On cancel the partial file goes too, so the next download starts from nothing.
                QFile::remove(partPath);
                throw;
            }
            if (cancel->isCancelled()) {
                QFile::remove(partPath);
                throw UpdateCancelled();
            }
            if (!failure) {
                // Clears any file already at the final path so the rename can take its place.
                QFile::remove(path);
                if (!QFile::rename(partPath, path)) {
                    failure = FetchFailure{std::nullopt, QStringLiteral("无法保存安装包")};
                }
            }
            if (failure) {
                if (attempt == 1) {
                    continue;
                }
                // The partial file stays: trying again later goes on from where this stopped.
                throw UpdateException(wordingOf(*failure));
            }
        }
        // Called before the hash, which can take a while on a large package.
        if (onVerifying) {
            onVerifying();
        }
        const bool verified = co_await _verify(path, info);
        // The window keeps going while the package is checked: a cancel may come meanwhile.
        if (cancel->isCancelled()) {
            throw UpdateCancelled();
        }
        if (verified) {
            co_return path;
        }
        // A package that fails the check is not kept, so the second attempt downloads it again.
        QFile::remove(path);
    }
    throw UpdateException(kVerifyFailed, true);
}

void UpdateService::cancelDownload() {
    // The token is taken out first, so a second call finds nothing to cancel.
    if (auto cancel = std::exchange(_cancel, nullptr)) {
        cancel->cancel();
    }
}

// The package must sit directly in the package directory, compared by canonical paths, and must
// pass _verify again. A failing package inside the directory is deleted. A platform refusal is
// reported with its message or code. A missing handler falls back to the opener, and with no
// opener the cashier gets an error.
QCoro::Task<> UpdateService::installApk(QString path, UpdateInfo info) {
    // Checked again right before the hand-over: the file may have changed since.
    const QString inside = QFileInfo(packageDir()).canonicalFilePath();
    const QString where = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    // Without an installer in the options, every call finds no handler and the opener path below
    // is taken.
    std::shared_ptr<InstallerChannel> installer =
        _options.installer ? _options.installer : std::make_shared<NoHostInstallerChannel>();
    const PackageOpener opener = _options.opener;
    // The short-circuit skips hashing for a file outside the package directory.
    if (inside.isEmpty() || where != inside || !co_await _verify(path, info)) {
        if (where == inside && !inside.isEmpty()) {
            QFile::remove(path);
        }
        throw UpdateException(kVerifyFailed, true);
    }
    std::optional<InstallerError> refused;
    try {
        co_await installer->installApk(path);
    } catch (const InstallerError& error) {
        refused = error;
    }
    if (!refused) {
        co_return;
    }
    if (refused->kind == InstallerError::Kind::platform) {
        throw UpdateException(
            QStringLiteral("无法调起安装器：%1")
                .arg(refused->message.isEmpty() ? refused->code : refused->message));
    }
    const std::optional<QString> openFailure =
        opener ? opener(path) : std::optional<QString>(QStringLiteral("没有可打开安装包的程序"));
    if (openFailure) {
        throw UpdateException(QStringLiteral("无法调起安装器：%1").arg(*openFailure));
    }
}
