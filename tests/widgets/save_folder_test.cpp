#include "features/common/qt_translations.h"
#include "features/common/save_folder.h"
#include "features/shifts/shift_slip.h"
#include "features/shifts/slip_output.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A save dialog starts where the last file of the same window went, while that folder is
// there; otherwise in the documents folder, never in the program's working folder.
TEST(SaveFolderTest, startsInTheLastFolderUsedElseInTheDocuments) {
    const QString documents = documentsFolder();
    EXPECT_TRUE(QFileInfo(documents).isDir());
    EXPECT_NE(QDir(documents), QDir(QDir::currentPath()));

    auto window = std::make_unique<QWidget>();
    auto* child = new QWidget(window.get());
    EXPECT_EQ(saveFolderFor(child), documents);
    auto last = std::make_unique<QTemporaryDir>();
    rememberSaveFolder(child, last->filePath(QStringLiteral("收款记录.csv")));
    EXPECT_EQ(saveFolderFor(window.get()), QFileInfo(last->path()).absoluteFilePath());
    // Another window has its own memory.
    QWidget other;
    EXPECT_EQ(saveFolderFor(&other), documents);
    // A folder removed since is not offered.
    last.reset();
    EXPECT_EQ(saveFolderFor(child), documents);
}

// The PDF dialog opens on that folder, and a file saved through it sets the next start.
TEST(SaveFolderTest, theSlipDialogOpensOnTheRememberedFolder) {
    QWidget window;
    window.show();
    QTemporaryDir chosen;
    rememberSaveFolder(&window, chosen.filePath(QStringLiteral("x.pdf")));
    ShiftSlip slip;
    slip.title = QStringLiteral("交班小票");
    saveSlipPdfAs(&window, slip, SlipPaper::receipt80mm, {});
    auto* dialog = window.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->directory().absolutePath(), QFileInfo(chosen.path()).absoluteFilePath());
    dialog->reject();
}

// With Qt's Chinese catalogue installed, Qt's own buttons and menus read Chinese.
TEST(QtTranslationsTest, qtsOwnTextsComeInChinese) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFileInfo::exists(folder + QStringLiteral("/qtbase_zh_CN.qm"))) {
        GTEST_SKIP() << "qtbase_zh_CN.qm is not installed in " << folder.toStdString();
    }
    QTranslator* translator = installQtTranslations(*qApp);
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

}  // namespace
