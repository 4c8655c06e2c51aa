/*
 * Tests SessionStore on top of a FileSecureStore kept in a temporary folder that belongs to one
 * test. Each test opens a FileSecureStore on the folder, wraps it in a SessionStore and awaits its
 * asynchronous calls. Opening a new FileSecureStore on the same folder acts as a program restart.
 * The tests check what lasts across restarts, which keys clear() removes, how stored texts are
 * parsed, what the files look like on disk, and how an unreadable store is set aside so the
 * program starts signed out.
 */
#include "core/storage/session_store.h"
#include "core/storage/file_secure_store.h"
#include "support/async.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::await;

namespace {

// Each fixture owns a QTemporaryDir, which is removed with the fixture, so no store or key file
// carries over from one test to the next.
class SessionStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString folder() const { return dir.path() + QStringLiteral("/secure"); }

    // Joins the bytes of every file in the folder, whatever its name. The later check for a secret
    // therefore covers the store, its key and any leftover file at once. A file that will not open
    // adds nothing.
    QByteArray bytesOnDisk() const {
        QByteArray all;
        for (const QString& name : QDir(folder()).entryList(QDir::Files)) {
            QFile file(folder() + QLatin1Char('/') + name);
            file.open(QIODevice::ReadOnly);
            all += file.readAll();
        }
        return all;
    }
};

TEST_F(SessionStoreTest, firstStartIsSignedOut) {
    FileSecureStore secure(folder());
    SessionStore store(secure);
    await(store.load());
    EXPECT_FALSE(store.token().has_value());
    EXPECT_FALSE(store.isLoggedIn());
}

// Three sessions in a row: save and close, reload and overwrite with an empty token, then reload
// again.
TEST_F(SessionStoreTest, savedTokenSurvivesARestartAndAnEmptyOneCountsAsSignedOut) {
    {
        FileSecureStore secure(folder());
        SessionStore store(secure);
        await(store.save(QStringLiteral("tok-123")));
        EXPECT_TRUE(store.isLoggedIn());
        // save() writes admin_id alongside the token, and clear() later removes it with the token.
        EXPECT_EQ(await(secure.read(QStringLiteral("admin_id"))), QStringLiteral("0"));
    }
    {
        FileSecureStore secure(folder());
        SessionStore store(secure);
        await(store.load());
        EXPECT_EQ(store.token(), QStringLiteral("tok-123"));
        await(store.save(QString()));
    }
    FileSecureStore secure(folder());
    SessionStore store(secure);
    await(store.load());
    // token() is an empty string here, not nullopt, because an empty token was stored and read
    // back. isLoggedIn still counts that as signed out.
    EXPECT_EQ(store.token(), QString());
    EXPECT_FALSE(store.isLoggedIn());
}

TEST_F(SessionStoreTest, clearRemovesOnlyTheSessionKeys) {
    FileSecureStore secure(folder());
    SessionStore store(secure);
    await(store.save(QStringLiteral("tok")));
    await(store.saveShopId(42));
    await(store.saveIgnoredUpdateCode(17));
    const QDateTime prompt(QDate(2025, 3, 7), QTime(9, 5, 1, 250), Qt::LocalTime);
    await(store.saveLastUpdatePromptAt(prompt));
    // This key is written directly through the secure store and is not one that SessionStore
    // manages. It shows that clear() leaves such keys in place.
    await(secure.write(QStringLiteral("mall_pos_voice_enabled"), QStringLiteral("0")));
    EXPECT_EQ(await(secure.read(QStringLiteral("shop_id"))), QStringLiteral("42"));

    await(store.clear());

    EXPECT_FALSE(store.token().has_value());
    FileSecureStore reopened(folder());
    for (const char* gone : {"auth_token", "admin_id", "shop_id"}) {
        EXPECT_FALSE(await(reopened.read(QLatin1String(gone))).has_value()) << gone;
    }
    // The prompt time is stored as local time with milliseconds, so 09:05:01 plus 250 ms is stored
    // as "2025-03-07T09:05:01.250". It survives clear() along with the ignored update code.
    EXPECT_EQ(await(reopened.read(QStringLiteral("update_prompt_at"))),
              QStringLiteral("2025-03-07T09:05:01.250"));
    EXPECT_EQ(await(reopened.read(QStringLiteral("mall_pos_voice_enabled"))), QStringLiteral("0"));
    // A new SessionStore on the reopened files reads the kept values back, which proves they still
    // parse and not only that the text is there.
    SessionStore again(reopened);
    EXPECT_EQ(await(again.ignoredUpdateCode()), 17);
    EXPECT_EQ(await(again.lastUpdatePromptAt()), prompt);
}

struct StoredValueCase {
    const char* key;
    const char* stored;
    bool readable;
};

class StoredValueTest : public SessionStoreTest,
                        public ::testing::WithParamInterface<StoredValueCase> {};

// Each case writes a raw text under one key and then asks for the typed value. The key picks the
// getter: ignored_update_code uses ignoredUpdateCode, and any other key uses lastUpdatePromptAt.
TEST_P(StoredValueTest, unparsableValuesReadAsAbsent) {
    const auto& c = GetParam();
    FileSecureStore secure(folder());
    await(secure.write(QLatin1String(c.key), QString::fromUtf8(c.stored)));
    SessionStore store(secure);
    const bool present = QLatin1String(c.key) == QLatin1String("ignored_update_code")
                             ? await(store.ignoredUpdateCode()).has_value()
                             : await(store.lastUpdatePromptAt()).has_value();
    EXPECT_EQ(present, c.readable) << c.stored;
}

// Codes must be whole numbers, so "1.5" fails. Timestamps may have zero, three or six fraction
// digits, while month 13 or an empty text reads as absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredValueTest,
    ::testing::Values(StoredValueCase{"ignored_update_code", "12", true},
                      StoredValueCase{"ignored_update_code", "abc", false},
                      StoredValueCase{"ignored_update_code", "1.5", false},
                      StoredValueCase{"ignored_update_code", "", false},
                      StoredValueCase{"update_prompt_at", "2025-03-07T09:05:01.250", true},
                      StoredValueCase{"update_prompt_at", "2025-03-07T09:05:01.250123", true},
                      StoredValueCase{"update_prompt_at", "2025-03-07T09:05:01", true},
                      StoredValueCase{"update_prompt_at", "not a date", false},
                      StoredValueCase{"update_prompt_at", "2025-13-07T09:05:01.250", false},
                      StoredValueCase{"update_prompt_at", "", false}));

// Formatting always writes three fraction digits, even for 0 ms. Parsing six digits keeps only the
// milliseconds, so 123456 becomes 123.
TEST(SessionStoreFormatTest, localTimeFormatKeepsThreeFractionDigits) {
    const QDateTime time(QDate(2024, 1, 2), QTime(3, 4, 5, 0), Qt::LocalTime);
    EXPECT_EQ(SessionStore::formatLocalTime(time), QStringLiteral("2024-01-02T03:04:05.000"));
    const auto micro = SessionStore::parseLocalTime(QStringLiteral("2024-01-02T03:04:05.123456"));
    ASSERT_TRUE(micro.has_value());
    EXPECT_EQ(micro->time().msec(), 123);
}

// Neither the token nor its key name appears in any file on disk. Both files must have mode 0600,
// readable and writable by the owner only. No *.tmp file may remain in the folder.
TEST_F(SessionStoreTest, tokenNeverLiesOnDiskInClearAndFilesAreOwnerOnly) {
    FileSecureStore secure(folder());
    SessionStore store(secure);
    await(store.save(QStringLiteral("very-secret-token-value")));
    await(store.saveShopId(7));

    const QByteArray disk = bytesOnDisk();
    ASSERT_FALSE(disk.isEmpty());
    EXPECT_FALSE(disk.contains("very-secret-token-value"));
    EXPECT_FALSE(disk.contains("auth_token"));

    for (const QString& path : {secure.storePath(), secure.keyPath()}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path.toStdString();
    }
    EXPECT_TRUE(QDir(folder()).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());
}

TEST_F(SessionStoreTest, storeSealedWithAnotherKeyIsUnreadable) {
    {
        FileSecureStore secure(folder());
        await(secure.write(QStringLiteral("auth_token"), QStringLiteral("tok")));
    }
    // A copy of the store without its key (another user, another machine) opens as empty.
    QFile::remove(folder() + QStringLiteral("/store.key"));
    FileSecureStore secure(folder());
    SessionStore store(secure);
    await(store.load());
    EXPECT_FALSE(store.isLoggedIn());
    // The unreadable store is moved aside rather than read as empty in place, and setAsidePath
    // names where it went.
    EXPECT_FALSE(secure.setAsidePath().isEmpty());
}

TEST_F(SessionStoreTest, corruptedStoreIsSetAsideAndTheProgramStartsSignedOut) {
    {
        FileSecureStore secure(folder());
        await(secure.write(QStringLiteral("auth_token"), QStringLiteral("tok")));
    }
    {
        QFile file(folder() + QStringLiteral("/store.bin"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // XOR with 0x5a changes one byte near the end while keeping the file's length and its
        // first bytes. The file still looks like a store but its sealed contents no longer open.
        bytes[bytes.size() - 3] = static_cast<char>(bytes[bytes.size() - 3] ^ 0x5a);
        file.seek(0);
        file.write(bytes);
    }
    FileSecureStore secure(folder());
    SessionStore store(secure);
    await(store.load());
    EXPECT_FALSE(store.isLoggedIn());
    const QString aside = secure.setAsidePath();
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_TRUE(QFile::exists(aside));

    // Signing in again works on a fresh store.
    await(store.save(QStringLiteral("tok-2")));
    FileSecureStore reopened(folder());
    EXPECT_EQ(await(reopened.read(QStringLiteral("auth_token"))), QStringLiteral("tok-2"));
    // After a fresh store has been written, the next open finds nothing to set aside.
    EXPECT_TRUE(reopened.setAsidePath().isEmpty());
}

}  // namespace
