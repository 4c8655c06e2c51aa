#pragma once

#include <QDir>
#include <QString>
#include <QWidget>

namespace testsupport {

// Saves what `widget` shows as build/<preset>/screenshots/<name>.png, so anyone can
// look at the key screens after a test run. Returns the file's path.
inline QString saveScreenshot(QWidget* widget, const QString& name) {
    const QString dir = QStringLiteral(QT_TESTCASE_BUILDDIR "/../screenshots");
    QDir().mkpath(dir);
    const QString path = QDir(dir).absoluteFilePath(name + QStringLiteral(".png"));
    widget->grab().save(path);
    return path;
}

}  // namespace testsupport
