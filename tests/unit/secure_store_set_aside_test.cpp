#include "core/storage/file_secure_store.h"
#include "support/async.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::await;

namespace {

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Unreadable stores found one after the other, quicker than the clock's seconds: each is
// kept aside under a name of its own, with its own bytes, and none is left in place to be
// overwritten by the next write. Three in a row span at most two seconds, so two of them
// always share one.
TEST(SecureStoreSetAsideTest, everyUnreadableStoreIsKeptUnderItsOwnName) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/secure");
    QSet<QString> asides;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        {
            FileSecureStore writer(folder);
            await(writer.write(QStringLiteral("auth_token"), QStringLiteral("t%1").arg(i)));
        }
        const QByteArray damaged = "MPSTORE1 damaged store " + QByteArray::number(i);
        {
            QFile store(folder + QStringLiteral("/store.bin"));
            ASSERT_TRUE(store.open(QIODevice::WriteOnly | QIODevice::Truncate));
            store.write(damaged);
        }
        FileSecureStore reopened(folder);
        EXPECT_FALSE(await(reopened.read(QStringLiteral("auth_token"))).has_value());
        const QString aside = reopened.setAsidePath();
        ASSERT_FALSE(aside.isEmpty());
        EXPECT_FALSE(asides.contains(aside)) << aside.toStdString();
        asides.insert(aside);
        EXPECT_EQ(contentsOf(aside), damaged);
        EXPECT_FALSE(QFileInfo::exists(reopened.storePath()));
    }
    EXPECT_EQ(
        QDir(folder).entryList({QStringLiteral("store.bin.unreadable-*")}, QDir::Files).size(), 3);
}

}  // namespace
