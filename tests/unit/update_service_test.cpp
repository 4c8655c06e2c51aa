/*
 * Tests UpdateService end to end against the fake service and a local package server: reading the
 * feed, holding back the prompt, which download addresses are accepted and which get the sign-in
 * token, digest checks, error wording, resuming, cancelling, and handing a package to the
 * installer. make() rebuilds the API client and the service against a chosen base address. The
 * running version is fixed at 1.4.1 build 50, and the clock, installer and opener are test
 * doubles. Many tests call make twice, because a plain-http download is accepted only from the
 * client's own origin.
 */
#include "core/update/update_service.h"
#include "core/api/api_client.h"
#include "core/storage/file_secure_store.h"
#include "core/storage/session_store.h"
#include "support/async.h"
#include "support/fake_service.h"
#include "support/package_server.h"
#include "support/quiet_api.h"
#include "support/recording_installer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::await;
using testsupport::FakeService;
using testsupport::PackageServer;
using testsupport::RecordingInstaller;
using testsupport::RecordingOpener;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// Fills the package with bytes computed from each index, so every run produces the same content
// and digests. The default size is 256 KiB.
std::string packageBytes(std::size_t size = 256 * 1024) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
    }
    return bytes;
}

// toHex produces lower-case hex, so these digests are lower case unless a test changes them.
QString hex(const std::string& bytes, QCryptographicHash::Algorithm kind) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(bytes), kind).toHex());
}

// Size, MD5 and SHA-256 all match `bytes`, so the download verifies unless a test changes one of
// them.
UpdateInfo infoFor(const std::string& bytes, const QString& url) {
    UpdateInfo info;
    info.versionName = QStringLiteral("1.4.2");
    info.versionCode = 57;
    info.downloadUrl = url;
    info.fileSize = static_cast<qint64>(bytes.size());
    info.md5 = hex(bytes, QCryptographicHash::Md5);
    info.sha256 = hex(bytes, QCryptographicHash::Sha256);
    return info;
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class UpdateServiceTest : public ::testing::Test {
protected:
    // The old service is dropped first because it holds a reference to the client that is about to
    // be replaced. The token callback reads `token` at each request.
    void make(const QString& baseUrl, ApiClientOptions api = testsupport::quiet()) {
        updates.reset();
        client = std::make_unique<ApiClient>(
            AppConfig{baseUrl}, [this] { return token; }, std::move(api));
        UpdateServiceOptions options;
        options.cacheDir = folder();
        options.installer = installer;
        options.opener = opener.opener();
        options.versionName = QStringLiteral("1.4.1");
        options.buildNumber = QStringLiteral("50");
        // Reads the member on each call, so moving `now` in a test moves the service's clock.
        options.now = [this] { return now; };
        updates = std::make_unique<UpdateService>(*client, session, options);
    }
    void make() { make(service.qBaseUrl()); }

    QString folder() const { return temp.path() + QStringLiteral("/cache/updates"); }
    // Hidden files are listed too, so a leftover partial or temporary file in the folder is still
    // counted.
    QStringList filesInFolder() const {
        return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // The message of the UpdateException the call ends with; "" when it ended otherwise.
    QString failureOf(QCoro::Task<QString>&& task) {
        try {
            await(std::move(task));
        } catch (const UpdateException& error) {
            return error.message;
        } catch (...) {
            return QStringLiteral("(another error)");
        }
        return QString();
    }

    // Declared first so it is destroyed last, after the stores and service that keep files under
    // it.
    QTemporaryDir temp;
    FakeService service;
    FileSecureStore secure{temp.path() + QStringLiteral("/secure")};
    SessionStore session{secure};
    std::optional<QString> token = QStringLiteral("tok-9");
    std::shared_ptr<RecordingInstaller> installer = std::make_shared<RecordingInstaller>();
    RecordingOpener opener;
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(10, 0));
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<UpdateService> updates;
};

// The build comes from "+57" in the name, the MD5 is lower-cased, and a file size given as text is
// read as a number. The request carries the running build and name as query fields and the bearer
// token.
TEST_F(UpdateServiceTest, theFeedIsAskedWithTheRunningVersionAndItsAnswerRead) {
    service.on("GET", UpdateService::kFeedPath,
               Reply::envelope({{"latest_version_name", "1.4.2+57"},
                                {"download_url", "https://files.example.com/p.apk"},
                                {"md5", "ABC"},
                                {"file_size", "1024"}}));
    make();
    const UpdateCheckResult result = await(updates->checkUpdate());
    ASSERT_TRUE(result.info);
    EXPECT_EQ(result.info->versionCode, 57);
    EXPECT_EQ(result.info->md5, QStringLiteral("abc"));
    EXPECT_EQ(result.info->fileSize, 1024);
    EXPECT_EQ(result.currentLabel(), QStringLiteral("1.4.1(50)"));
    const auto requests = service.requests("GET", UpdateService::kFeedPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target,
              "/api/app/version?client_type=mall&platform=ios&version_code=50&"
              "version_name=1.4.1&channel=official");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-9");
}

// Each answer in turn (an error status even with a data payload, a JSON array, text that is not
// JSON, a dropped connection) produces no offer. The running build is still reported.
TEST_F(UpdateServiceTest, aFailedOrMalformedFeedOffersNothing) {
    make();
    const std::vector<Reply> answers{
        Reply::json({{"msg", "boom"}, {"data", {{"latest_version_name", "9.0"}}}}, 500),
        Reply{.status = 200, .body = "[1,2]"}, Reply{.status = 200, .body = "not json"},
        Reply::dropped()};
    for (const Reply& answer : answers) {
        service.on("GET", UpdateService::kFeedPath, answer);
        const UpdateCheckResult result = await(updates->checkUpdate());
        EXPECT_FALSE(result.info) << answer.body;
        EXPECT_EQ(result.currentVersionCode, 50);
    }
}

// markPrompted stores `now`. The prompt is held back for up to 24 h minus one second and shown
// again at exactly 24 h. A saved time in the future is ignored. An ignored build holds back only
// that build, and a forced update is shown despite both the ignore and the recent prompt.
TEST_F(UpdateServiceTest, thePromptIsHeldBackBySkippingAndByADaysPauseButNotByAFutureTime) {
    make();
    UpdateInfo info{QStringLiteral("1.4.2"), 57};
    EXPECT_FALSE(await(updates->shouldSkipPrompt(info)));

    await(updates->markPrompted());
    EXPECT_TRUE(await(updates->shouldSkipPrompt(info)));
    now = now.addSecs(24 * 3600 - 1);
    EXPECT_TRUE(await(updates->shouldSkipPrompt(info)));
    now = now.addSecs(1);
    EXPECT_FALSE(await(updates->shouldSkipPrompt(info)));

    // A prompt time ahead of the clock (the clock was wrong back then) holds nothing back.
    await(session.saveLastUpdatePromptAt(now.addSecs(3600)));
    EXPECT_FALSE(await(updates->shouldSkipPrompt(info)));

    await(updates->ignoreVersion(57));
    EXPECT_TRUE(await(updates->shouldSkipPrompt(info)));
    EXPECT_FALSE(await(updates->shouldSkipPrompt(UpdateInfo{QStringLiteral("1.4.3"), 58})));
    info.force = true;
    await(updates->markPrompted());
    EXPECT_FALSE(await(updates->shouldSkipPrompt(info)));
}

// First the client points at the fake service, so the package server is another plain-http host
// and is refused before any request. Then the client points at the package server's own origin and
// the download goes through with the token.
TEST_F(UpdateServiceTest, theServicesOwnOriginIsTrustedInALocalBuildAndAnotherHttpHostIsNot) {
    const std::string bytes = packageBytes();
    PackageServer files(bytes);
    make();  // the service is on another port: the download host is not the service
    const UpdateInfo info = infoFor(bytes, files.url());
    // Plain http to another host is never trusted.
    EXPECT_EQ(failureOf(updates->downloadAndVerify(info, {}, {})),
              QStringLiteral("安装包地址不受信任，已拒绝下载"));
    EXPECT_EQ(files.requestCount(), 0);

    // The service's own origin is trusted in a local build, and gets the token.
    make(files.origin());
    std::vector<std::pair<qint64, qint64>> progress;
    int verifying = 0;
    const QString path = await(updates->downloadAndVerify(
        info, [&](qint64 r, qint64 t) { progress.emplace_back(r, t); }, [&] { ++verifying; }));
    EXPECT_EQ(QFileInfo(path).absolutePath(), folder());
    EXPECT_EQ(fileBytes(path), QByteArray::fromStdString(bytes));
    EXPECT_EQ(verifying, 1);
    ASSERT_FALSE(progress.empty());
    // The last progress report has received and total both equal to the package size.
    EXPECT_EQ(progress.back(), (std::pair<qint64, qint64>(bytes.size(), bytes.size())));
    EXPECT_EQ(files.authorizations().back(), "Bearer tok-9");
    // 0x0077 selects the group and other permission bits, so all six must be clear.
    EXPECT_EQ(int(QFileInfo(folder()).permissions()) & 0x0077, 0);  // the owner's alone
    EXPECT_EQ(filesInFolder(), QStringList{QFileInfo(path).fileName()});

    // The same version found verified on disk is not downloaded again.
    const int before = files.requestCount();
    EXPECT_EQ(await(updates->downloadAndVerify(info, {}, {})), path);
    EXPECT_EQ(files.requestCount(), before);
}

// A redirect within the service's own origin is followed. One to another plain-http host is
// refused before that host is contacted. The feed follows no redirect at all.
TEST_F(UpdateServiceTest, aRedirectIsFollowedOnlyToATrustedAddress) {
    const std::string bytes = packageBytes(4096);
    PackageServer elsewhere(bytes);
    service.on("GET", "/moved.apk",
               Reply{.status = 302, .body = "", .headers = {{"Location", "/p.apk"}}});
    service.on("GET", "/p.apk",
               Reply{.status = 200, .body = bytes, .contentType = "application/octet-stream"});
    service.on(
        "GET", "/away.apk",
        Reply{.status = 302, .body = "", .headers = {{"Location", elsewhere.url().toStdString()}}});
    make();
    const QString path = await(updates->downloadAndVerify(
        infoFor(bytes, service.qBaseUrl() + QStringLiteral("/moved.apk")), {}, {}));
    EXPECT_EQ(fileBytes(path), QByteArray::fromStdString(bytes));
    QFile::remove(path);

    // Plain http to another host: refused before it is asked, so the token never goes there.
    EXPECT_EQ(failureOf(updates->downloadAndVerify(
                  infoFor(bytes, service.qBaseUrl() + QStringLiteral("/away.apk")), {}, {})),
              QStringLiteral("安装包地址不受信任，已拒绝下载"));
    EXPECT_EQ(elsewhere.requestCount(), 0);

    // The feed is not followed anywhere.
    service.on(
        "GET", UpdateService::kFeedPath,
        Reply{.status = 302, .body = "", .headers = {{"Location", elsewhere.url().toStdString()}}});
    EXPECT_FALSE(await(updates->checkUpdate()).info);
    EXPECT_EQ(elsewhere.requestCount(), 0);
}

// An https mirror on another host is accepted once its test certificate authority is added to the
// client, and it is sent no authorization header. Its address is rewritten to use the host name
// localhost instead of the loopback number.
TEST_F(UpdateServiceTest, anHttpsMirrorGetsNoToken) {
    const std::string bytes = packageBytes(4096);
    FakeService mirror(FakeService::Options{.https = true});
    QString url =
        mirror.qBaseUrl().replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost")) +
        QStringLiteral("/p.apk");
    mirror.on("GET", "/p.apk",
              Reply{.status = 200, .body = bytes, .contentType = "application/octet-stream"});
    ApiClientOptions api = testsupport::quiet();
    api.extraCaCertificates = QSslCertificate::fromData(FakeService::caCertificatePem());
    make(service.qBaseUrl(), api);
    const QString path = await(updates->downloadAndVerify(infoFor(bytes, url), {}, {}));
    EXPECT_EQ(fileBytes(path), QByteArray::fromStdString(bytes));
    ASSERT_EQ(mirror.requests().size(), 1u);
    EXPECT_FALSE(mirror.requests()[0].hasHeader("authorization"));
}

// A wrong SHA-256 leads to one more download and then a refusal, with two requests in all, and the
// rejected file is deleted. Without any digest the download is refused before any request.
TEST_F(UpdateServiceTest, aPackageFailingItsDigestIsDownloadedOnceMoreThenRefused) {
    const std::string bytes = packageBytes();
    PackageServer files(bytes);
    make(files.origin());
    UpdateInfo info = infoFor(bytes, files.url());
    info.sha256 = QString(64, QLatin1Char('a'));  // the MD5 still matches
    EXPECT_EQ(failureOf(updates->downloadAndVerify(info, {}, {})),
              QStringLiteral("安装包校验失败，请稍后重试"));
    EXPECT_EQ(files.requestCount(), 2);
    EXPECT_TRUE(filesInFolder().isEmpty());

    // Without any digest nothing is downloaded at all: nothing could vouch for it.
    info.sha256.clear();
    info.md5.clear();
    EXPECT_EQ(failureOf(updates->downloadAndVerify(info, {}, {})),
              QStringLiteral("安装包校验失败，请稍后重试"));
    EXPECT_EQ(files.requestCount(), 2);
}

// The update dialog says it is checking the package while the digests are worked out: the
// window must keep going meanwhile, not freeze until they are done.
TEST_F(UpdateServiceTest, theWindowKeepsGoingWhileThePackageIsChecked) {
    const std::string bytes = packageBytes(8 * 1024 * 1024);
    PackageServer files(bytes);
    make(files.origin());
    bool done = false;
    std::optional<bool> queuedBeforeDone;
    // Queues a lambda when checking starts. If it runs while `done` is still false, the event loop
    // kept running during the check.
    const auto onVerifying = [&] {
        QMetaObject::invokeMethod(
            qApp, [&] { queuedBeforeDone = !done; }, Qt::QueuedConnection);
    };
    QString path;
    auto download = [&]() -> QCoro::Task<> {
        path = co_await updates->downloadAndVerify(infoFor(bytes, files.url()), {}, onVerifying);
        done = true;
    };
    await(download());
    EXPECT_FALSE(path.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return queuedBeforeDone.has_value(); }));
    EXPECT_TRUE(*queuedBeforeDone);

    // So a cancel can come while the package is checked: the download ends as cancelled.
    const auto cancelWhileChecking = [&] {
        QMetaObject::invokeMethod(
            qApp, [&] { updates->cancelDownload(); }, Qt::QueuedConnection);
    };
    // The verified file is removed so the next call downloads and checks again instead of reusing
    // it.
    QFile::remove(path);
    bool cancelled = false;
    try {
        await(updates->downloadAndVerify(infoFor(bytes, files.url()), {}, cancelWhileChecking));
    } catch (const UpdateCancelled&) {
        cancelled = true;
    }
    EXPECT_TRUE(cancelled);
}

// Upper-case digests from the feed are lower-cased when read, so the downloaded package verifies.
// The second make points the client at the package server, so its plain-http address is accepted.
TEST_F(UpdateServiceTest, upperCaseDigestsFromTheFeedMatch) {
    const std::string bytes = packageBytes(9000);
    PackageServer files(bytes);
    service.on("GET", UpdateService::kFeedPath,
               Reply::envelope(
                   {{"latest_version_name", "1.4.2+57"},
                    {"download_url", files.url().toStdString()},
                    {"file_size", bytes.size()},
                    {"md5", hex(bytes, QCryptographicHash::Md5).toUpper().toStdString()},
                    {"sha256", hex(bytes, QCryptographicHash::Sha256).toUpper().toStdString()}}));
    make();
    const auto info = await(updates->checkUpdate()).info;
    ASSERT_TRUE(info);
    make(files.origin());
    EXPECT_FALSE(await(updates->downloadAndVerify(*info, {}, {})).isEmpty());
}

// A server error and a dropped connection are both retried (at least two requests each) and end
// with the same message. A port where nothing listens ends with a different one.
TEST_F(UpdateServiceTest, twoFailedDownloadsAreWordedByWhatWentWrong) {
    struct Case {
        const char* name;
        Reply reply;
        QString message;
    };
    const std::vector<Case> cases{
        {"serverError", Reply{.status = 500, .body = "x"}, QStringLiteral("下载失败，请稍后重试")},
        {"dropped", Reply::dropped(), QStringLiteral("下载失败，请稍后重试")},
    };
    make();
    for (const Case& c : cases) {
        service.clearRequests();
        service.on("GET", "/pkg.apk", c.reply);
        UpdateInfo info = infoFor("abc", service.qBaseUrl() + QStringLiteral("/pkg.apk"));
        EXPECT_EQ(failureOf(updates->downloadAndVerify(info, {}, {})), c.message) << c.name;
        EXPECT_GE(service.requests("GET", "/pkg.apk").size(), 2u) << c.name;
    }
    // Nothing listening: no connection.
    make(QStringLiteral("http://127.0.0.1:%1").arg(testsupport::unusedLoopbackPort()));
    UpdateInfo info = infoFor("abc", client->urlFor(QStringLiteral("/pkg.apk")).toString());
    EXPECT_EQ(failureOf(updates->downloadAndVerify(info, {}, {})),
              QStringLiteral("网络不可用，请检查网络后重试"));
}

// Runs twice: after the cut, the server either honours the range request or sends the whole file
// again. Either way the result equals the package and only the finished file stays in the folder.
TEST_F(UpdateServiceTest, aConnectionCutPartWayResumesFromThePartialFile) {
    const std::string bytes = packageBytes(600 * 1024);
    for (auto mode : {PackageServer::Mode::cutThenRange, PackageServer::Mode::cutThenWhole}) {
        PackageServer files(bytes, mode);
        QDir(folder()).removeRecursively();
        make(files.origin());
        const QString path = await(updates->downloadAndVerify(infoFor(bytes, files.url()), {}, {}));
        EXPECT_EQ(fileBytes(path), QByteArray::fromStdString(bytes));
        // The first request asks for the whole file; after the cut the rest is asked for, from
        // where the cut left the partial file (Qt may send a request once more by itself).
        const auto ranges = files.ranges();
        ASSERT_GE(ranges.size(), 2u);
        EXPECT_EQ(ranges.front(), "");
        const auto resumed = std::find_if(ranges.begin(), ranges.end(),
                                          [](const std::string& r) { return !r.empty(); });
        ASSERT_NE(resumed, ranges.end());
        ASSERT_TRUE(resumed->starts_with("bytes=")) << *resumed;
        // substr(6) skips "bytes="; stoll stops at the "-" that follows the start offset.
        const qint64 from = std::stoll(resumed->substr(6));
        EXPECT_GT(from, 0);
        // With 600 KiB (614400 bytes) the resume point must lie between 1 and 368640, that is, at
        // most 60 % of the file.
        EXPECT_LE(from, qint64(bytes.size() * 6 / 10));
        EXPECT_EQ(filesInFolder(), QStringList{QFileInfo(path).fileName()});
    }
}

// The stalling server sends part of the file and then stops. Cancelling ends the call with
// UpdateCancelled and removes the partial file.
TEST_F(UpdateServiceTest, cancellingStopsTheDownloadAndLeavesNoPartialFile) {
    const std::string bytes = packageBytes();
    PackageServer files(bytes, PackageServer::Mode::stall);
    make(files.origin());
    qint64 received = 0;
    bool cancelled = false;
    bool finished = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            auto progress = [&](qint64 r, qint64) { received = r; };
            co_await updates->downloadAndVerify(infoFor(bytes, files.url()), progress, {});
        } catch (const UpdateCancelled&) {
            cancelled = true;
        }
        finished = true;
    };
    auto task = run();
    // Waits for the first progress report, so the partial file already exists when the download is
    // cancelled.
    ASSERT_TRUE(waitUntil([&] { return received > 0; }));
    ASSERT_FALSE(filesInFolder().isEmpty());  // the partial file
    updates->cancelDownload();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(filesInFolder().isEmpty());
}

// A verified package goes to the installer. When the installer reports no handler, the opener gets
// the file instead. Opener or platform failures are reported after a fixed prefix, using the
// platform's detail text when it gives one and its code otherwise.
TEST_F(UpdateServiceTest, theInstallerGetsOnlyAPackageThatStillVerifies) {
    const std::string bytes = packageBytes(8192);
    PackageServer files(bytes);
    make(files.origin());
    const UpdateInfo info = infoFor(bytes, files.url());
    const QString path = await(updates->downloadAndVerify(info, {}, {}));

    await(updates->installApk(path, info));
    EXPECT_EQ(installer->paths, QStringList{path});
    EXPECT_TRUE(opener.paths.isEmpty());

    // A host with no handler: the desktop opens the file with its default application.
    installer->refusal = InstallerError(InstallerError::Kind::missingHandler);
    await(updates->installApk(path, info));
    EXPECT_EQ(opener.paths, QStringList{path});

    auto message = [&](const QString& file) {
        try {
            await(updates->installApk(file, info));
        } catch (const UpdateException& error) {
            return error.message;
        }
        return QString();
    };
    opener.failure = QStringLiteral("没有关联的程序");
    EXPECT_EQ(message(path), QStringLiteral("无法调起安装器：没有关联的程序"));
    installer->refusal = InstallerError(InstallerError::Kind::platform, QStringLiteral("E42"));
    EXPECT_EQ(message(path), QStringLiteral("无法调起安装器：E42"));
    installer->refusal = InstallerError(InstallerError::Kind::platform, QStringLiteral("E42"),
                                        QStringLiteral("磁盘已满"));
    EXPECT_EQ(message(path), QStringLiteral("无法调起安装器：磁盘已满"));

    // The same bytes outside the folder, or a package changed after its check, go nowhere.
    const int handed = installer->paths.size();
    const QString outside = temp.path() + QStringLiteral("/copy.apk");
    ASSERT_TRUE(QFile::copy(path, outside));
    EXPECT_EQ(message(outside), QStringLiteral("安装包校验失败，请稍后重试"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write("tampered");
    file.close();
    EXPECT_EQ(message(path), QStringLiteral("安装包校验失败，请稍后重试"));
    EXPECT_EQ(installer->paths.size(), handed);
    // A package found changed at install time is deleted. The copy outside the folder is refused
    // but left on disk.
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QFileInfo::exists(outside));
}

}  // namespace
