#include "core/navigation/overlay_host.h"
#include "core/storage/file_secure_store.h"
#include "data/repositories/pos_shift_repository.h"
#include "features/auth/login_page.h"
#include "features/catalog/catalog_pane.h"
#include "features/workspace/pos_page.h"
#include "sim_server.h"
#include "state/app_scope.h"
#include "state/async_holder.h"
#include "state/cart_state.h"
#include "state/catalog_provider.h"
#include "support/app_harness.h"
#include "support/async.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using testsupport::AppHarness;
using testsupport::waitUntil;

namespace {

// After a whole session at the counter (sign in, one cash sale, sign out) in a private home,
// with the store where the program keeps it and the request log going where the program
// sends it, neither the token the service issued nor the password typed may lie anywhere in
// clear, nor in an encoding that is easy to make by accident.

const QString kAccount = QStringLiteral("admin");
const QString kPassword = QStringLiteral("admin123");

// ---- the scan ----

struct Needle {
    QString what;  // "token as UTF-16LE", ...
    QByteArray bytes;
};

// The part of the base64 of `plain` that stays the same wherever it starts in a longer
// text: each of the three alignments, without the groups shared with its neighbours.
QList<QByteArray> base64Cores(const QByteArray& plain, QByteArray::Base64Options options) {
    QList<QByteArray> cores;
    for (int offset = 0; offset < 3; ++offset) {
        const QByteArray padded = QByteArray(offset, '\0') + plain;
        QByteArray encoded = padded.toBase64(options | QByteArray::OmitTrailingEquals);
        const qsizetype whole = padded.size() / 3 * 4;
        encoded.truncate(whole);
        cores << encoded.mid(offset == 0 ? 0 : 4);
    }
    return cores;
}

std::vector<Needle> needlesFor(const QString& name, const QString& secret) {
    std::vector<Needle> needles;
    const QByteArray utf8 = secret.toUtf8();
    needles.push_back({name + QStringLiteral(" in clear"), utf8});
    QByteArray le;
    QByteArray be;
    for (const QChar c : secret) {
        le.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    }
    needles.push_back({name + QStringLiteral(" as UTF-16LE"), le});
    needles.push_back({name + QStringLiteral(" as UTF-16BE"), be});
    for (const auto& [label, options] :
         {std::pair{QStringLiteral("base64"), QByteArray::Base64Encoding},
          std::pair{QStringLiteral("base64url"), QByteArray::Base64UrlEncoding}}) {
        for (const QByteArray& core : base64Cores(utf8, options)) {
            needles.push_back({name + QStringLiteral(" as ") + label, core});
        }
    }
    return needles;
}

struct Finding {
    QString where;
    QString what;
};

std::vector<Finding> scanBytes(const QString& where, const QByteArray& haystack,
                               const std::vector<Needle>& needles) {
    std::vector<Finding> found;
    for (const Needle& needle : needles) {
        if (!needle.bytes.isEmpty() && haystack.contains(needle.bytes)) {
            found.push_back({where, needle.what});
        }
    }
    return found;
}

// Every regular file under `root`, hidden ones included, read as bytes. A file that cannot
// be read is a finding too: it could hold anything.
std::vector<Finding> scanTree(const QString& root, const std::vector<Needle>& needles,
                              int* filesScanned = nullptr) {
    std::vector<Finding> found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    int count = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            found.push_back({path, QStringLiteral("unreadable")});
            continue;
        }
        ++count;
        for (Finding& finding : scanBytes(path, file.readAll(), needles)) {
            found.push_back(std::move(finding));
        }
    }
    if (filesScanned) {
        *filesScanned = count;
    }
    return found;
}

std::string describe(const std::vector<Finding>& findings) {
    std::string text;
    for (const Finding& finding : findings) {
        text += (finding.where + QStringLiteral(": ") + finding.what).toStdString() + "\n";
    }
    return text;
}

// ---- the private home ----

// Everything the program writes through Qt's message handler, as the handler would print it.
QMutex logMutex;
QByteArray capturedLog;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        QMutexLocker lock(&logMutex);
        capturedLog += qFormatLogMessage(type, context, message).toUtf8() + '\n';
    }
    // The request log stays out of the test's output; everything else goes on as before.
    if (previousHandler && qstrcmp(context.category, "mallpos.api") != 0) {
        previousHandler(type, context, message);
    }
}

// Points the user's folders and the temporary folder at `home`, names the program as `main`
// does, hides the session bus (a keychain found there would keep the token outside the
// home) and catches the message log; the destructor puts everything back.
class PrivateEnvironment {
public:
    explicit PrivateEnvironment(const QString& home) {
        const std::vector<std::pair<const char*, QString>> values{
            {"HOME", home},
            {"XDG_CONFIG_HOME", home + QStringLiteral("/.config")},
            {"XDG_DATA_HOME", home + QStringLiteral("/.local/share")},
            {"XDG_CACHE_HOME", home + QStringLiteral("/.cache")},
            {"XDG_STATE_HOME", home + QStringLiteral("/.local/state")},
            {"TMPDIR", home + QStringLiteral("/tmp")},
            {"DBUS_SESSION_BUS_ADDRESS",
             QStringLiteral("unix:path=") + home + QStringLiteral("/no-session-bus")},
        };
        for (const auto& [name, value] : values) {
            _saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
            QDir().mkpath(value.startsWith(QLatin1String("unix:")) ? home : value);
            qputenv(name, QFile::encodeName(value));
        }
        _applicationName = QCoreApplication::applicationName();
        _organizationName = QCoreApplication::organizationName();
        QCoreApplication::setApplicationName(QStringLiteral("mall-pos"));
        QCoreApplication::setOrganizationName(QStringLiteral("tolvik"));
        {
            QMutexLocker lock(&logMutex);
            capturedLog.clear();
        }
        previousHandler = qInstallMessageHandler(captureMessage);
    }

    ~PrivateEnvironment() {
        qInstallMessageHandler(previousHandler);
        previousHandler = nullptr;
        QCoreApplication::setApplicationName(_applicationName);
        QCoreApplication::setOrganizationName(_organizationName);
        for (const Saved& saved : _saved) {
            if (saved.wasSet) {
                qputenv(saved.name, saved.value);
            } else {
                qunsetenv(saved.name);
            }
        }
    }

    PrivateEnvironment(const PrivateEnvironment&) = delete;
    PrivateEnvironment& operator=(const PrivateEnvironment&) = delete;

    static QByteArray log() {
        QMutexLocker lock(&logMutex);
        return capturedLog;
    }

private:
    struct Saved {
        const char* name;
        bool wasSet;
        QByteArray value;
    };
    std::vector<Saved> _saved;
    QString _applicationName;
    QString _organizationName;
};

class SecretScanEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        home = root.path() + QStringLiteral("/home");
        environment = std::make_unique<PrivateEnvironment>(home);
        server = std::make_unique<sim::SimServer>(
            sim::SimOptions{.port = 0, .dataDir = simData.path().toStdString()});
        server->start();
    }

    void TearDown() override {
        app.reset();
        server.reset();
        environment.reset();
    }

    // The terminal as `main` builds it: the default store and the default request log.
    void startTerminal() {
        app = std::make_unique<AppHarness>(QString::fromStdString(server->baseUrl()), QString(),
                                           [](AppScopeOptions& options) {
                                               options.store.reset();
                                               options.api.logSink = nullptr;
                                           });
        app->start();
    }

    QString codeOf(qint64 productId) const {
        for (const MallProduct& product : app->scope->catalogProvider().state().value()->products) {
            if (product.id == productId) {
                return product.codes.front();
            }
        }
        return {};
    }

    // Made before the environment changes: the service's data is no part of the home.
    QTemporaryDir simData;
    QTemporaryDir root;
    QString home;
    std::unique_ptr<PrivateEnvironment> environment;
    std::unique_ptr<sim::SimServer> server;
    std::unique_ptr<AppHarness> app;
};

TEST_F(SecretScanEndToEndTest, noTokenNorPasswordIsLeftOnDiskOrInTheLog) {
    // Qt reads the user's folders when asked, so the program's own defaults land in the home.
    const QString dataHome = home + QStringLiteral("/.local/share");
    ASSERT_EQ(FileSecureStore::defaultDirectory(),
              dataHome + QStringLiteral("/tolvik/mall-pos/secure"));
    ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
              home + QStringLiteral("/.cache/tolvik/mall-pos"));
    ASSERT_EQ(QDir::tempPath(), home + QStringLiteral("/tmp"));

    startTerminal();
    auto* login = app->waitForPage<LoginPage>();
    ASSERT_NE(login, nullptr);
    auto* account = app->find<QLineEdit>(QStringLiteral("accountField"));
    auto* password = app->find<QLineEdit>(QStringLiteral("passwordField"));
    account->setFocus();
    QTest::keyClicks(account, kAccount);
    QTest::keyClicks(password, kPassword);
    QTest::keyClick(password, Qt::Key_Return);
    auto* page = app->waitForPage<PosPage>();
    ASSERT_NE(page, nullptr);
    const QString token = app->scope->sessionStore().token().value_or(QString());
    ASSERT_GE(token.size(), 32);
    // The file store is the one in use, in its default folder.
    FileSecureStore probe(FileSecureStore::defaultDirectory());
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(probe.storePath()); }));

    // A bottle of water, paid in cash into a running shift's till.
    PosShiftRepository shifts(app->scope->api());
    EXPECT_TRUE(testsupport::await(shifts.open(QString(), Money(0))).isOpen());
    ASSERT_TRUE(waitUntil([&] {
        return page->catalogPane()->status() == AsyncStatus::loaded &&
               app->scope->catalogProvider().state().hasValue();
    }));
    ASSERT_TRUE(waitUntil([&] { return page->catalogPane()->searchField()->hasFocus(); }));
    QTest::keyClicks(QApplication::focusWidget(), codeOf(4));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return app->scope->cartProvider().value().isNotEmpty(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F12);
    OverlayHost* host = app->window->overlay();
    ASSERT_TRUE(waitUntil([&] {
        QWidget* top = host->topContent();
        return top && top->objectName() == QStringLiteral("paymentSuccessDialog");
    }));
    QTest::mouseClick(host->topContent()->findChild<QPushButton*>(QStringLiteral("doneButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return app->scope->cartProvider().value().isEmpty(); }));

    // Sign out, and end the program.
    ASSERT_TRUE(app->chooseMenu(QStringLiteral("logout")));
    ASSERT_TRUE(app->clickInOverlay(QStringLiteral("confirmButton")));
    ASSERT_NE(app->waitForPage<LoginPage>(), nullptr);
    app.reset();

    // The request log was written, through the program's own path: the sign-in is in it.
    const QByteArray log = PrivateEnvironment::log();
    ASSERT_TRUE(log.contains("--> POST " + QByteArray::fromStdString(server->baseUrl()) +
                             "/api/merchant/v1/sessions"))
        << log.left(2000).toStdString();
    ASSERT_TRUE(log.contains("/api/merchant/v1/sessions/logout"));

    std::vector<Needle> needles = needlesFor(QStringLiteral("token"), token);
    for (Needle& needle : needlesFor(QStringLiteral("password"), kPassword)) {
        needles.push_back(std::move(needle));
    }

    // The scan finds what is there: the token planted deep in the home, in each encoding,
    // between other bytes.
    const QString planted = home + QStringLiteral("/.planted/deeper/still");
    ASSERT_TRUE(QDir().mkpath(planted));
    const QByteArray noise("\x00\x01\xfe\xffnoise", 9);
    for (std::size_t i = 0; i < 3; ++i) {
        QFile file(planted + QStringLiteral("/.hidden-%1.bin").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray plain = token.toUtf8();
        const QByteArray bytes =
            i == 0   ? plain
            : i == 1 ? QByteArray(reinterpret_cast<const char*>(token.utf16()), token.size() * 2)
                     : (QByteArray(int(i), 'x') + plain).toBase64();
        file.write(noise + bytes + noise);
    }
    const auto plantedFindings = scanTree(home, needles);
    for (const QString& expected :
         {QStringLiteral("token in clear"), QStringLiteral("token as UTF-16LE"),
          QStringLiteral("token as base64")}) {
        EXPECT_TRUE(std::any_of(
            plantedFindings.begin(), plantedFindings.end(),
            [&](const Finding& f) { return f.what == expected && f.where.startsWith(planted); }))
            << expected.toStdString() << " not found; found:\n"
            << describe(plantedFindings);
    }
    EXPECT_FALSE(
        scanBytes(QStringLiteral("log"), "x" + kPassword.toUtf8().toBase64(), needles).empty());
    ASSERT_TRUE(QDir(home + QStringLiteral("/.planted")).removeRecursively());

    // Now the home as the session left it, and the log.
    int filesScanned = 0;
    std::vector<Finding> findings = scanTree(home, needles, &filesScanned);
    for (Finding& finding : scanBytes(QStringLiteral("request log"), log, needles)) {
        findings.push_back(std::move(finding));
    }
    EXPECT_TRUE(findings.empty()) << describe(findings);
    // At least the sealed store and its key were looked at.
    EXPECT_GE(filesScanned, 2);
}

}  // namespace
