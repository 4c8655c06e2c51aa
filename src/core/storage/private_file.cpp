/*
 * Creates folders that only the owner can open, and replaces files atomically. On Unix a file is
 * written with POSIX calls to a ".tmp" sibling created with mode 0600, flushed with fsync and
 * renamed over the target. On other platforms QSaveFile does the temporary write and the commit.
 * Each failure of mkpath, open, write, fsync, rename or commit throws SecureStoreError.
 */
#include "core/storage/private_file.h"

#include "core/storage/secure_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace privatefile {

void ensurePrivateDirectory(const QString& path) {
    // mkpath also succeeds when the folder already exists; the permissions are then narrowed to
    // the owner.
    if (!QDir().mkpath(path)) {
        throw SecureStoreError("cannot create folder " + path.toStdString());
    }
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

#ifdef Q_OS_UNIX
void writeAtomically(const QString& path, const QByteArray& bytes) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".tmp";
    // Owner-only from the first byte: no moment where the file is readable by others.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw SecureStoreError("cannot write " + path.toStdString() + ": " + std::strerror(errno));
    }
    ::fchmod(fd, 0600);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0) {
            // A write interrupted by a signal is retried, and a short write loops until the rest
            // is written.
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            ::unlink(temp.constData());
            throw SecureStoreError("cannot write " + path.toStdString() + ": " +
                                   std::strerror(error));
        }
        written += n;
    }
    // fsync comes before the rename, so after a crash the target holds either the old bytes or all
    // of the new ones.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || std::rename(temp.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        throw SecureStoreError("cannot replace " + path.toStdString() + ": " +
                               std::strerror(error));
    }
}
#else
void writeAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // commit moves the file into place only when open and a full write succeeded; otherwise the
    // target is left untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw SecureStoreError("cannot write " + path.toStdString());
    }
}
#endif

}  // namespace privatefile
