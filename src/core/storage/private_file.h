#pragma once

#include <QByteArray>
#include <QString>

// Files that only the current user may read: created with owner-only access and
// replaced atomically (write a temporary file, flush it to disk, rename).
namespace privatefile {

void ensurePrivateDirectory(const QString& path);
void writeAtomically(const QString& path, const QByteArray& bytes);

}  // namespace privatefile
