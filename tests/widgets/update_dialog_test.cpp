/*
 * Drives the update dialog and the startup update prompt through their visible widgets and
 * recorded side effects. UpdateDialogTest builds a real ApiClient and UpdateService for each test
 * over a temporary cache folder, a recording installer and an opener. It then opens the dialog
 * with keepAwaiting, so the dialog's result and a finished flag land in fixture fields, and finds
 * buttons and labels by object name. Package servers and a fake HTTP service supply bytes, stalls
 * and failures, and infoFor computes the hashes the service verifies. UpdatePromptTest starts a
 * whole app harness on the sign-in page and runs the silent check against a fake feed, reading
 * skipped codes and prompt times back from the session store.
 */
#include "features/update/update_dialog.h"
#include "core/api/api_client.h"
#include "core/storage/file_secure_store.h"
#include "core/storage/session_store.h"
#include "core/update/update_service.h"
#include "features/auth/login_page.h"
#include "features/update/update_prompt.h"
#include "state/app_scope.h"
#include "support/app_harness.h"
#include "support/async.h"
#include "support/fake_service.h"
#include "support/package_server.h"
#include "support/quiet_api.h"
#include "support/recording_installer.h"
#include "support/sheet_host.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <list>

using testsupport::AppHarness;
using testsupport::await;
using testsupport::FakeService;
using testsupport::keepAwaiting;
using testsupport::PackageServer;
using testsupport::RecordingInstaller;
using testsupport::RecordingOpener;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

using Stage = UpdateDialog::_Stage;

// Builds a deterministic byte pattern that is not constant. Byte i is (i*31+7) masked to 8 bits,
// so byte 0 is 7, byte 1 is 38, and byte 9 wraps from 286 to 30. Any truncation or overwrite of
// the package therefore changes its hashes.
std::string packageBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + 7) & 0xff);
    }
    return bytes;
}

// Describes a package whose size and MD5 and SHA-256 hex digests are computed from the exact bytes
// given, so verification passes only for an identical file. The one-byte package "x" is shown as
// 0.0MB.
UpdateInfo infoFor(const std::string& bytes, const QString& url, bool force = false) {
    const QByteArray data = QByteArray::fromStdString(bytes);
    UpdateInfo info;
    info.versionName = QStringLiteral("1.4.2");
    info.versionCode = 57;
    info.force = force;
    info.downloadUrl = url;
    info.changelog = QStringLiteral("修复若干问题");
    info.fileSize = data.size();
    info.md5 = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    info.sha256 =
        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    return info;
}

// Each test must call makeService before open. The dialog is given the service by reference, so
// TearDown lets the sheet host close its overlays first and only then drops the service.
class UpdateDialogTest : public testsupport::SheetHostTest {
protected:
    // The download host is the service itself: trusted in a local build.
    void makeService(const QString& baseUrl) {
        // The token callback always yields an empty optional, and the quiet logger keeps request
        // noise out of test output.
        client = std::make_unique<ApiClient>(
            AppConfig{baseUrl}, [] { return std::optional<QString>(); }, testsupport::quiet());
        UpdateServiceOptions options;
        // Downloads go under the temporary directory, so filesInFolder can see complete and
        // partial package files. The installer is shared so the test can read the paths and
        // contents it was handed.
        options.cacheDir = folder();
        options.installer = installer;
        options.opener = opener.opener();
        updates = std::make_unique<UpdateService>(*client, session, options);
    }

    void open(const UpdateInfo& info) {
        // Reset because one test may open several dialogs in turn. keepAwaiting sets finished when
        // the show task ends and stores its value in result.
        finished = false;
        keepAwaiting(UpdateDialog::show(host, info, QStringLiteral("1.4.1(50)"), *updates), result,
                     &finished);
        // An ASSERT here leaves only this helper; the calling test continues after a failure.
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    }

    UpdateDialog* dialog() const { return topContent<UpdateDialog>(); }
    QPushButton* button(const char* name) const {
        return dialog()->findChild<QPushButton*>(QLatin1String(name));
    }
    // A tap on the dimmed backdrop beside the dialog.
    void tapBeside() {
        // Clicks the dialog's grandparent at (4,4), a corner of the backdrop away from the dialog
        // itself.
        QTest::mouseClick(dialog()->parentWidget()->parentWidget(), Qt::LeftButton, {},
                          QPoint(4, 4));
    }
    QLabel* label(const char* name) const {
        return dialog()->findChild<QLabel*>(QLatin1String(name));
    }
    // The buttons on show, by name, left to right.
    QStringList visibleButtons() const {
        QStringList names;
        // The fixed order makes the comparison order-sensitive. All six buttons must exist as
        // children, because the result of button() is dereferenced without a null check.
        for (const char* name : {"laterButton", "ignoreButton", "skipButton",
                                 "cancelDownloadButton", "updateButton", "retryButton"}) {
            if (!button(name)->isHidden()) {
                names << QLatin1String(name);
            }
        }
        return names;
    }
    void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    QStringList filesInFolder() const {
        // Hidden is included so that dot-prefixed partial download files are counted too.
        return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    QString folder() const { return temp.path() + QStringLiteral("/updates"); }

    void TearDown() override {
        SheetHostTest::TearDown();
        updates.reset();
    }

    // Declared first so that its path exists before the store and session are built, and so that
    // it is removed only after they are destroyed.
    QTemporaryDir temp;
    FileSecureStore secure{temp.path() + QStringLiteral("/secure")};
    SessionStore session{secure};
    std::shared_ptr<RecordingInstaller> installer = std::make_shared<RecordingInstaller>();
    RecordingOpener opener;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<UpdateService> updates;
    UpdateDialogResult result = UpdateDialogResult::ignored;
    bool finished = false;
};

TEST_F(UpdateDialogTest, theFirstButtonsAndTheirResultsFollowForcedMode) {
    // Port 9 on the loopback address is never contacted here, because this test never presses the
    // update button.
    makeService(QStringLiteral("http://127.0.0.1:9"));
    const UpdateInfo info = infoFor("x", QStringLiteral("http://127.0.0.1:9/p.apk"));

    open(info);
    EXPECT_EQ(label("updateTitle")->text(), QStringLiteral("发现新版本 1.4.2"));
    EXPECT_EQ(label("currentVersion")->text(),
              QStringLiteral("当前版本 1.4.1(50)  ·  安装包 0.0MB"));
    EXPECT_EQ(label("changelog")->text(), QStringLiteral("修复若干问题"));
    EXPECT_EQ(visibleButtons(),
              (QStringList{QStringLiteral("laterButton"), QStringLiteral("ignoreButton"),
                           QStringLiteral("updateButton")}));
    // In non-forced mode the note is not created at all, rather than merely hidden.
    EXPECT_EQ(dialog()->findChild<QLabel*>(QStringLiteral("forcedNote")), nullptr);
    // A tap beside it does not close it; Escape does.
    tapBeside();
    EXPECT_NE(dialog(), nullptr);
    QTest::keyClick(dialog(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(result, UpdateDialogResult::dismissed);

    open(info);
    click("ignoreButton");
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(result, UpdateDialogResult::ignored);

    open(info);
    click("laterButton");
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(result, UpdateDialogResult::dismissed);

    // A forced update leaves only the update button, and both Escape and a backdrop tap are
    // ignored, so finished stays false.
    UpdateInfo forced = info;
    forced.force = true;
    open(forced);
    EXPECT_EQ(visibleButtons(), QStringList{QStringLiteral("updateButton")});
    EXPECT_EQ(label("forcedNote")->text(), QStringLiteral("此版本为强制更新，更新前无法继续收银"));
    QTest::keyClick(dialog(), Qt::Key_Escape);
    tapBeside();
    EXPECT_FALSE(finished);
    EXPECT_NE(dialog(), nullptr);
}

TEST_F(UpdateDialogTest, aDownloadShowsItsProgressAndTheVerifiedPackageGoesToTheInstaller) {
    // A 2 MiB package from a server in stall mode, so that progress can be inspected partway
    // through the transfer.
    const std::string bytes = packageBytes(2 * 1024 * 1024);
    PackageServer files(bytes, PackageServer::Mode::stall);
    makeService(files.origin());
    open(infoFor(bytes, files.url()));
    click("updateButton");

    // Waits until some bytes have arrived while the server is holding the rest back.
    ASSERT_TRUE(waitUntil([&] { return dialog()->received() > 0; }));
    EXPECT_EQ(dialog()->stage(), Stage::downloading);
    EXPECT_EQ(visibleButtons(), QStringList{QStringLiteral("cancelDownloadButton")});
    EXPECT_EQ(dialog()->total(), qint64(bytes.size()));
    EXPECT_GT(dialog()->findChild<QProgressBar*>(QStringLiteral("downloadProgress"))->value(), 0);
    EXPECT_EQ(label("progressText")->text(),
              UpdateDialog::progressText(dialog()->received(), dialog()->total()));
    // 2 * 1024 * 1024 bytes is printed as 2.0MB.
    EXPECT_TRUE(label("progressText")->text().contains(QStringLiteral(" / 2.0MB  ")));
    // Escape is refused while the download runs.
    QTest::keyClick(dialog(), Qt::Key_Escape);
    EXPECT_FALSE(finished);

    files.release();  // the connection is cut; the rest comes by Range
    ASSERT_TRUE(waitUntil([&] { return dialog()->stage() == Stage::launching; }));
    // The package is checked once more before the hand-over.
    ASSERT_TRUE(waitUntil([&] { return installer->paths.size() == 1; }));
    EXPECT_EQ(installer->contents.front(), QByteArray::fromStdString(bytes));
    // The verified package was written inside the cache folder, not elsewhere.
    EXPECT_TRUE(installer->paths.front().startsWith(folder() + QLatin1Char('/')));
    // On a desktop the installer runs beside the till: the dialog does not hold the till, it
    // offers to open the installer again (checking the file again first) or to close.
    ASSERT_TRUE(waitUntil([&] {
        return label("launchingText")->text() ==
               QStringLiteral("安装程序已打开，请按提示完成安装，装好后重新启动收银台");
    }));
    EXPECT_EQ(visibleButtons(),
              (QStringList{QStringLiteral("laterButton"), QStringLiteral("retryButton")}));
    // Retry hands the same file to the installer again; it does not download it a second time.
    click("retryButton");
    ASSERT_TRUE(waitUntil([&] { return installer->paths.size() == 2; }));
    EXPECT_EQ(installer->paths.at(1), installer->paths.at(0));
}

TEST_F(UpdateDialogTest, cancellingReturnsToTheFirstButtonsWithNoErrorAndNoPartialFile) {
    // A 1 MiB stalled download is cancelled mid-transfer.
    const std::string bytes = packageBytes(1024 * 1024);
    PackageServer files(bytes, PackageServer::Mode::stall);
    makeService(files.origin());
    open(infoFor(bytes, files.url()));
    click("updateButton");
    ASSERT_TRUE(waitUntil([&] { return dialog()->received() > 0; }));
    // The partial file exists while the download is stalled, so its later removal proves
    // something.
    ASSERT_FALSE(filesInFolder().isEmpty());

    click("cancelDownloadButton");
    // The stage returns to idle as soon as the click is handled.
    EXPECT_EQ(dialog()->stage(), Stage::idle);
    EXPECT_EQ(visibleButtons(),
              (QStringList{QStringLiteral("laterButton"), QStringLiteral("ignoreButton"),
                           QStringLiteral("updateButton")}));
    EXPECT_TRUE(label("errorText")->isHidden());
    EXPECT_FALSE(dialog()->errorText());
    // Removing the partial file may finish after the click, so the test waits for it, then checks
    // that the stage is still idle.
    EXPECT_TRUE(waitUntil([&] { return filesInFolder().isEmpty(); }));
    EXPECT_EQ(dialog()->stage(), Stage::idle);
    EXPECT_TRUE(installer->paths.isEmpty());
}

// Every package request answers 500. Retry is clicked only after failures 1 and 2, giving three
// starts in all, and skip appears only after the third failure.
TEST_F(UpdateDialogTest, aForcedUpdateOffersSkippingOnlyAfterTheThirdFailure) {
    FakeService service;
    service.on("GET", "/p.apk", Reply{.status = 500, .body = "down"});
    makeService(service.qBaseUrl());
    open(infoFor("abc", service.qBaseUrl() + QStringLiteral("/p.apk"), true));
    click("updateButton");
    for (int failures = 1; failures <= 3; ++failures) {
        ASSERT_TRUE(waitUntil([&] { return dialog()->failures() == failures; }));
        EXPECT_EQ(dialog()->stage(), Stage::error);
        EXPECT_EQ(label("errorText")->text(), QStringLiteral("下载失败，请稍后重试"));
        const QStringList expected =
            failures < 3 ? QStringList{QStringLiteral("retryButton")}
                         : QStringList{QStringLiteral("skipButton"), QStringLiteral("retryButton")};
        EXPECT_EQ(visibleButtons(), expected) << failures;
        if (failures < 3) {
            click("retryButton");
        }
    }
    // Three starts with two attempts each give 6 GETs.
    EXPECT_EQ(service.requests("GET", "/p.apk").size(), 6u);  // two attempts per start
    click("skipButton");
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(result, UpdateDialogResult::dismissed);
}

TEST_F(UpdateDialogTest, retryAfterAnInstallerFailureChecksThePackageAgainInsteadOfDownloading) {
    // A 64 KiB package from a server in normal mode. The installer is set to refuse, so the
    // download succeeds but the hand-over fails.
    const std::string bytes = packageBytes(64 * 1024);
    PackageServer files(bytes);
    makeService(files.origin());
    installer->refusal = InstallerError(InstallerError::Kind::platform, QStringLiteral("E1"),
                                        QStringLiteral("被拒绝"));
    open(infoFor(bytes, files.url()));
    click("updateButton");
    ASSERT_TRUE(waitUntil([&] { return dialog()->stage() == Stage::error; }));
    EXPECT_EQ(label("errorText")->text(), QStringLiteral("无法调起安装器：被拒绝"));
    EXPECT_EQ(visibleButtons(),
              (QStringList{QStringLiteral("laterButton"), QStringLiteral("retryButton")}));
    // Exactly one download happened before the refusal.
    ASSERT_EQ(files.requestCount(), 1);

    installer->refusal.reset();
    // With the refusal cleared, retry checks the cached file and hands it over again, and the
    // request count stays at 1.
    click("retryButton");
    ASSERT_TRUE(waitUntil([&] { return dialog()->stage() == Stage::launching; }));
    ASSERT_TRUE(waitUntil([&] { return installer->paths.size() == 2; }));
    EXPECT_EQ(files.requestCount(), 1);

    // A package changed on disk after its download is caught by the check before the hand-over.
    installer->refusal = InstallerError(InstallerError::Kind::platform, QStringLiteral("E2"));
    open(infoFor(bytes, files.url()));
    click("updateButton");
    ASSERT_TRUE(waitUntil([&] { return dialog()->stage() == Stage::error; }));
    // Opening ReadWrite does not truncate the file, so "tampered" overwrites the first 8 bytes and
    // the size is unchanged. Only the hash check can catch the change.
    const QString path = *dialog()->downloadedPath();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write("tampered");
    file.close();
    const int handed = installer->paths.size();
    const int downloads = files.requestCount();
    installer->refusal.reset();
    click("retryButton");
    // The failed check brings the count to 2 without handing the file to the installer and without
    // a new request.
    ASSERT_TRUE(waitUntil([&] { return dialog()->failures() == 2; }));
    EXPECT_EQ(label("errorText")->text(), QStringLiteral("安装包校验失败，请稍后重试"));
    EXPECT_EQ(installer->paths.size(), handed);
    EXPECT_EQ(files.requestCount(), downloads);
    // Trying again now downloads afresh.
    click("retryButton");
    ASSERT_TRUE(waitUntil([&] { return dialog()->stage() == Stage::launching; }));
    ASSERT_TRUE(waitUntil([&] { return int(installer->paths.size()) == handed + 1; }));
    // The fresh download is a single request, and the new file has the original bytes.
    EXPECT_EQ(files.requestCount(), downloads + 1);
    EXPECT_EQ(installer->contents.back(), QByteArray::fromStdString(bytes));
}

// progressText takes received and total bytes. rateText yields a speed and a remaining-time
// estimate.
TEST(UpdateDialogTextTest, progressAndRateTexts) {
    const qint64 mb = 1024 * 1024;
    // A zero total gives no "/ total" part and 0% rather than a division by zero.
    EXPECT_EQ(UpdateDialog::progressText(0, 0), QStringLiteral("正在下载 0.0MB  0%"));
    // 1.5 MiB of 10 MiB is 15%.
    EXPECT_EQ(UpdateDialog::progressText(mb * 3 / 2, 10 * mb),
              QStringLiteral("正在下载 1.5MB / 10.0MB  15%"));
    EXPECT_EQ(UpdateDialog::progressText(10 * mb, 10 * mb),
              QStringLiteral("正在下载 10.0MB / 10.0MB  100%"));
    // A zero rate gives an empty string, with no estimate.
    EXPECT_EQ(UpdateDialog::rateText(0, 10), QString());
    // At 1 MiB/s, 8 MiB gives 8 seconds.
    EXPECT_EQ(UpdateDialog::rateText(mb, 8 * mb), QStringLiteral("1.0MB/s · 剩余约 8 秒"));
    // At 1 MiB/s, 150 MiB is 150 seconds, which is shown as 3 minutes.
    EXPECT_EQ(UpdateDialog::rateText(mb, 150 * mb), QStringLiteral("1.0MB/s · 剩余约 3 分钟"));
}

// The check after start, over a whole terminal on the sign-in page.
class UpdatePromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The default feed reports "9.0.0+900". The dialog title shows 9.0.0, and ignoring it
        // stores code 900. The sha256 field is 64 hex characters.
        service.on("GET", UpdateService::kFeedPath,
                   Reply::envelope({{"latest_version_name", "9.0.0+900"},
                                    {"download_url", "https://files.example.com/p.apk"},
                                    {"sha256", std::string(64, 'a')}}));
    }

    void start(bool forced = false) {
        // The forced feed replaces the default route before the app starts, and it carries no
        // sha256 field.
        if (forced) {
            service.on("GET", UpdateService::kFeedPath,
                       Reply::envelope({{"latest_version_name", "9.0.0+900"},
                                        {"force_update", true},
                                        {"download_url", "https://files.example.com/p.apk"}}));
        }
        // The harness is built here rather than in SetUp, so a test can change the feed first.
        app = std::make_unique<AppHarness>(service.qBaseUrl(), storeDir.path());
        app->start();
        ASSERT_NE(app->waitForPage<LoginPage>(), nullptr);
    }

    UpdateDialog* shownDialog() const {
        return qobject_cast<UpdateDialog*>(app->window->overlay()->topContent());
    }

    // Runs the check to its end when it shows nothing; true when it showed the dialog.
    bool check() {
        // A check that shows the dialog ends only when it closes, after this returns.
        bool& finished = checksEnded.emplace_back(false);
        keepAwaiting(UpdatePrompt::silentCheck(*app->scope, app->window->navigator()), &finished);
        // The wait's own result is ignored; the answer depends only on whether a dialog is on top.
        waitUntil([&] { return finished || shownDialog() != nullptr; });
        return shownDialog() != nullptr;
    }

    FakeService service;
    QTemporaryDir storeDir;
    std::list<bool> checksEnded;
    std::unique_ptr<AppHarness> app;
};

TEST_F(UpdatePromptTest, skippedVersionsAndTheDaysPauseHoldThePromptBackButNotAForcedOne) {
    start();
    SessionStore& store = app->scope->sessionStore();
    ASSERT_TRUE(check());
    EXPECT_EQ(shownDialog()->findChild<QLabel*>(QStringLiteral("updateTitle"))->text(),
              QStringLiteral("发现新版本 9.0.0"));
    // Showing the prompt records when it was shown.
    const auto prompted = await(store.lastUpdatePromptAt());
    ASSERT_TRUE(prompted);
    QTest::mouseClick(shownDialog()->findChild<QPushButton*>(QStringLiteral("ignoreButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return await(store.ignoredUpdateCode()) == 900; }));

    // Skipped: not again, even once the day has passed.
    await(store.saveLastUpdatePromptAt(QDateTime::currentDateTime().addDays(-2)));
    EXPECT_FALSE(check());

    // Another version is held back within a day of the last prompt, not by a time ahead.
    await(store.saveIgnoredUpdateCode(899));
    await(store.saveLastUpdatePromptAt(QDateTime::currentDateTime().addSecs(-3600)));
    EXPECT_FALSE(check());
    await(store.saveLastUpdatePromptAt(QDateTime::currentDateTime().addSecs(3600)));
    EXPECT_TRUE(check());
    QTest::mouseClick(shownDialog()->findChild<QPushButton*>(QStringLiteral("laterButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shownDialog() == nullptr; }));
    // Choosing later leaves the stored skipped code at 899.
    EXPECT_EQ(await(store.ignoredUpdateCode()), 899);
}

TEST_F(UpdatePromptTest, aForcedUpdateIsOfferedEvenWhenSkippedAndJustPrompted) {
    // Forced mode overrides both the skipped code 900 and a prompt made just now.
    start(true);
    SessionStore& store = app->scope->sessionStore();
    await(store.saveIgnoredUpdateCode(900));
    await(store.saveLastUpdatePromptAt(QDateTime::currentDateTime()));
    ASSERT_TRUE(check());
    EXPECT_NE(shownDialog()->findChild<QLabel*>(QStringLiteral("forcedNote")), nullptr);
}

TEST_F(UpdatePromptTest, aFailedFeedShowsNothing) {
    // A 500 from the feed shows nothing, saves no prompt time, and is requested exactly once.
    service.on("GET", UpdateService::kFeedPath, Reply::json({{"msg", "down"}}, 500));
    start();
    EXPECT_FALSE(check());
    EXPECT_FALSE(await(app->scope->sessionStore().lastUpdatePromptAt()));
    EXPECT_EQ(service.requests("GET", UpdateService::kFeedPath).size(), 1u);
}

}  // namespace
