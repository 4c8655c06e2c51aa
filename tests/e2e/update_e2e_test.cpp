/*
 * Runs the self-update path end to end: the simulator offers a newer version with a generated
 * package served slowly, and the terminal checks for updates 3 s after start. The test waits for
 * the update dialog over the workspace, starts the download, sees it in progress, and waits until
 * the dialog reaches its launching stage. A recording opener takes each path and its contents
 * instead of installing, so the test can check which file was opened, where it was saved and that
 * its bytes match the package.
 */
#include "core/update/update_service.h"
#include "features/update/update_dialog.h"
#include "support/recording_installer.h"
#include "support/sim_workspace.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <fstream>

namespace {

using testsupport::await;
using testsupport::RecordingOpener;
using testsupport::waitUntil;

// The simulator offers 9.9.9 with a package file; the terminal asks 3 s after it starts.
class UpdateE2eTest : public testsupport::SimWorkspaceTest {
protected:
    void configure(sim::SimOptions& options) override {
        package.resize(3 * 1024 * 1024);
        // Fills 3 MiB (3,145,728 bytes) with a pattern that depends on the index, so a byte lost
        // or reordered in transit shows in the comparison; 3,145,728 / 1,048,576 is the "3.0MB"
        // the dialog shows.
        for (std::size_t i = 0; i < package.size(); ++i) {
            package[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
        }
        const std::string path = files.path().toStdString() + "/mall-pos-9.9.9.deb";
        // Written in binary mode so the served file holds exactly the package string.
        std::ofstream(path, std::ios::binary) << package;
        options.appVersionName = "9.9.9";
        options.appFile = path;
        options.appChangelog = "新增自助更新";
        // Small pieces with pauses, so the progress can be seen on its way.
        options.appFault = sim::SimOptions::AppFault::slow;
        // A 20 ms pause between pieces keeps the download running long enough to catch it midway.
        options.appSlowPause = std::chrono::milliseconds(20);
    }

    void configureApp(AppScopeOptions& options) override {
        options.update.silentCheckDelay = std::chrono::seconds(3);
        options.update.cacheDir = cache.path() + QStringLiteral("/updates");
        options.update.opener = opener.opener();  // no host installer: the desktop's fallback
    }

    UpdateDialog* dialog() const { return qobject_cast<UpdateDialog*>(host->topContent()); }

    QTemporaryDir files;
    QTemporaryDir cache;
    std::string package;
    RecordingOpener opener;
};

TEST_F(UpdateE2eTest, anOfferedVersionIsDownloadedVerifiedAndOpenedFromThePrivateFolder) {
    // Shown after sign-in, over the workspace, by the check that runs 3 s after start.
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }, std::chrono::seconds(30)));
    EXPECT_EQ(dialog()->findChild<QLabel*>(QStringLiteral("updateTitle"))->text(),
              QStringLiteral("发现新版本 9.9.9"));
    EXPECT_TRUE(dialog()
                    ->findChild<QLabel*>(QStringLiteral("currentVersion"))
                    ->text()
                    .endsWith(QStringLiteral("安装包 3.0MB")));
    EXPECT_NE(qobject_cast<PosPage*>(app->window->currentPage()), nullptr);
    // Showing the prompt records in the session store when it was shown.
    EXPECT_TRUE(await(app->scope->sessionStore().lastUpdatePromptAt()).has_value());

    QTest::mouseClick(dialog()->findChild<QPushButton*>(QStringLiteral("updateButton")),
                      Qt::LeftButton);
    // Waits until some bytes arrived or the stage moved on; the next assertion then requires it
    // was still downloading, so progress was really seen.
    ASSERT_TRUE(waitUntil([&] {
        return dialog()->stage() != UpdateDialog::_Stage::downloading || dialog()->received() > 0;
    }));
    ASSERT_EQ(dialog()->stage(), UpdateDialog::_Stage::downloading);
    EXPECT_EQ(dialog()->total(), qint64(package.size()));
    EXPECT_TRUE(dialog()
                    ->findChild<QLabel*>(QStringLiteral("progressText"))
                    ->text()
                    .startsWith(QStringLiteral("正在下载 ")));

    ASSERT_TRUE(waitUntil([&] { return dialog()->stage() == UpdateDialog::_Stage::launching; },
                          std::chrono::seconds(60)));
    // The opener is called once, with a file in the private updates folder named by the terminal
    // rather than after the served file.
    ASSERT_TRUE(waitUntil([&] { return opener.paths.size() == 1; }));
    const QString path = opener.paths.front();
    EXPECT_EQ(QFileInfo(path).absolutePath(), cache.path() + QStringLiteral("/updates"));
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("tolvik-mall-9.9.9-0.deb"));
    EXPECT_EQ(opener.contents.front(), QByteArray::fromStdString(package));
    // Only the final package remains in the folder, with no other file beside it.
    EXPECT_EQ(QDir(cache.path() + QStringLiteral("/updates"))
                  .entryList(QDir::Files | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(path).fileName()});
}

}  // namespace
