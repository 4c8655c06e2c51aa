/*
 * Chooses and remembers folders for save dialogs. The last folder used is kept as a property on
 * the top-level window and read back while it still exists; the documents folder is the fallback.
 */
#include "features/common/save_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVariant>
#include <QWidget>

namespace {

// Kept on the window, so that it lives as long as the window and no longer.
constexpr const char* kLastFolder = "mallpos.lastSaveFolder";

}  // namespace

QString documentsFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && (QFileInfo(documents).isDir() || QDir().mkpath(documents))) {
        return documents;
    }
    return QDir::homePath();
}

QString saveFolderFor(const QWidget* context) {
    if (context) {
        const QString last = context->window()->property(kLastFolder).toString();
        if (!last.isEmpty() && QFileInfo(last).isDir()) {
            return last;
        }
    }
    return documentsFolder();
}

void rememberSaveFolder(QWidget* context, const QString& savedFile) {
    if (context && !savedFile.isEmpty()) {
        // Stores the saved file's absolute folder, so a relative file name is resolved against the
        // working folder.
        context->window()->setProperty(kLastFolder, QFileInfo(savedFile).absolutePath());
    }
}
