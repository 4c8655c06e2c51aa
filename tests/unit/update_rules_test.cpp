/*
 * Table tests for the rules that turn an update feed's answer into an offer, plus the helpers for
 * splitting and comparing versions and for naming, cleaning and checking package files. Each
 * OfferCase runs parseUpdateResponse against a running name and build and compares whether an
 * update is offered and which one. The other tests call the version helpers and UpdateService's
 * static package-file functions directly on temporary folders, with no network.
 */
#include "core/update/update_service.h"
#include "core/update/version_rules.h"
#include "support/async.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace version_rules;

namespace {

// `currentName` and `currentCode` describe the running program, and `body` is the feed's whole
// answer. The expected version name, build number and force flag are only checked when `offered`
// is true, and they default to empty, 0 and false.
struct OfferCase {
    const char* name;
    QString currentName;
    qint64 currentCode;
    nlohmann::json body;
    bool offered;
    QString versionName = {};
    qint64 versionCode = 0;
    bool force = false;
};

// Wraps a payload in the envelope the feed uses: "code" 0 and the payload under "data".
nlohmann::json feed(nlohmann::json data) {
    return {{"code", 0}, {"data", std::move(data)}};
}

const QString kUrl = QStringLiteral("https://files.example.com/pos.apk");

class OfferTest : public ::testing::TestWithParam<OfferCase> {};

// parseUpdateResponse returns no value when nothing should be offered, so the expected fields are
// only compared when an offer exists.
TEST_P(OfferTest, theFeedsAnswerOffersWhatTheRulesSay) {
    const OfferCase& c = GetParam();
    const auto info = parseUpdateResponse(c.body, c.currentCode, c.currentName);
    ASSERT_EQ(info.has_value(), c.offered);
    if (c.offered) {
        EXPECT_EQ(info->versionName, c.versionName);
        EXPECT_EQ(info->versionCode, c.versionCode);
        EXPECT_EQ(info->force, c.force);
    }
}

const std::string kDownload = kUrl.toStdString();

// The cases show these rules. A build after "+" in the name is split off ("1.4.2+57" gives 57).
// Builds decide when both are known, and a running build of 0 means builds are ignored. Name
// segments compare as numbers (10 is after 9). has_update false wins, but a true value never
// offers an older or equal version. Only JSON booleans count for has_update and force_update. A
// minimum supported build above the running one forces the update. The name, address and force
// flag can also be read from the top level. A fractional build is cut off.
INSTANTIATE_TEST_SUITE_P(
    VersionRules, OfferTest,
    ::testing::Values(
        OfferCase{"codeAfterPlus", "1.4.1", 50,
                  feed({{"latest_version_name", "1.4.2+57"}, {"download_url", kDownload}}), true,
                  "1.4.2", 57},
        OfferCase{"sameNameHigherCode", "1.4.2", 57,
                  feed({{"latest_version_name", "1.4.2"},
                        {"latest_version_code", 58},
                        {"download_url", kDownload}}),
                  true, "1.4.2", 58},
        OfferCase{"buildZeroNeverDecides", "1.4.2", 0,
                  feed({{"latest_version_name", "1.4.2"},
                        {"latest_version_code", 58},
                        {"download_url", kDownload}}),
                  false},
        OfferCase{"segmentsCompareAsNumbers", "1.10.0", 1,
                  feed({{"latest_version_name", "1.9.9"}, {"download_url", kDownload}}), false},
        OfferCase{"tenAfterNine", "1.9.9", 1,
                  feed({{"latest_version_name", "1.10.0"}, {"download_url", kDownload}}), true,
                  "1.10.0", 0},
        OfferCase{"hasUpdateFalseWins", "1.0.0", 1,
                  feed({{"latest_version_name", "2.0.0"},
                        {"has_update", false},
                        {"download_url", kDownload}}),
                  false},
        OfferCase{"hasUpdateTrueOffersANewerOne", "1.0.0", 1,
                  feed({{"latest_version_name", "1.0.1"},
                        {"has_update", true},
                        {"download_url", kDownload}}),
                  true, "1.0.1", 0},
        // No feed takes the till back to an older build, whatever it says.
        OfferCase{"hasUpdateTrueNeverOffersAnOlderName", "2.0.0", 1,
                  feed({{"latest_version_name", "1.0.0"},
                        {"has_update", true},
                        {"download_url", kDownload}}),
                  false},
        OfferCase{"hasUpdateTrueNeverOffersTheSameVersion", "1.4.1", 50,
                  feed({{"latest_version_name", "1.4.1"},
                        {"latest_version_code", 50},
                        {"has_update", true},
                        {"download_url", kDownload}}),
                  false},
        OfferCase{"aLowerBuildUnderAHigherNameIsOlder", "1.4.1", 50,
                  feed({{"latest_version_name", "2.0.0"},
                        {"latest_version_code", 49},
                        {"has_update", true},
                        {"download_url", kDownload}}),
                  false},
        OfferCase{"forcingAnOlderVersionForcesNothing", "1.4.1", 50,
                  feed({{"latest_version_name", "0.1.0"},
                        {"force_update", true},
                        {"has_update", true},
                        {"min_supported_version_code", 60},
                        {"download_url", kDownload}}),
                  false},
        OfferCase{"hasUpdateAsTextDoesNotDecide", "2.0.0", 1,
                  feed({{"latest_version_name", "1.0.0"},
                        {"has_update", "true"},
                        {"download_url", kDownload}}),
                  false},
        OfferCase{"noAddressOffersNothing", "1.0.0", 1,
                  feed({{"latest_version_name", "2.0.0"}, {"has_update", true}}), false},
        OfferCase{"bodyFallbacks",
                  "1.0.0",
                  1,
                  {{"latest", " 1.2.0+build12 "}, {"url", kDownload}, {"data", "text"}},
                  true,
                  "1.2.0",
                  12},
        OfferCase{"minimumSupportedForces", "1.4.2", 57,
                  feed({{"latest_version_name", "1.5.0"},
                        {"min_supported_version_code", 60},
                        {"force_update", false},
                        {"download_url", kDownload}}),
                  true, "1.5.0", 0, true},
        OfferCase{"minimumSupportedIgnoredWithoutABuild", "1.4.2", 0,
                  feed({{"latest_version_name", "1.5.0"},
                        {"min_supported_version_code", "60"},
                        {"download_url", kDownload}}),
                  true, "1.5.0", 0, false},
        OfferCase{"forceInTheBody",
                  "1.4.2",
                  57,
                  {{"force_update", true},
                   {"data", {{"latest_version_name", "1.5.0"}, {"download_url", kDownload}}}},
                  true,
                  "1.5.0",
                  0,
                  true},
        OfferCase{"forceAsTextIsNotForce", "1.4.2", 57,
                  feed({{"latest_version_name", "1.5.0"},
                        {"force_update", "true"},
                        {"download_url", kDownload}}),
                  true, "1.5.0", 0, false},
        OfferCase{"codeAsFractionIsCut", "1.4.2", 57,
                  feed({{"latest_version_name", "1.4.2"},
                        {"latest_version_code", 58.9},
                        {"download_url", kDownload}}),
                  true, "1.4.2", 58},
        OfferCase{"emptyVersionOffersNothing", "1.0.0", 1,
                  feed({{"latest_version_name", "  "},
                        {"has_update", true},
                        {"download_url", kDownload}}),
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// splitVersion takes the build from after "+", skipping a "build" prefix, gives 0 when no number
// follows, and trims the name. _segments drops any non-digit tail and treats "x" as 0.
// compareSemver pads missing segments with zero and handles numbers too long for qint64.
// compareVersion decides by build when the names are equal.
TEST(VersionRulesTest, splitCompareAndLabels) {
    EXPECT_EQ(splitVersion(QStringLiteral("1.4.2+57")).code, 57);
    EXPECT_EQ(splitVersion(QStringLiteral("2.0.0+build12")).code, 12);
    EXPECT_EQ(splitVersion(QStringLiteral("2.0.0+beta")).code, 0);
    EXPECT_EQ(splitVersion(QStringLiteral(" 2.0 + 3 ")).name, QStringLiteral("2.0"));
    EXPECT_EQ(_segments(QStringLiteral("1.10.0-beta")), (QList<qint64>{1, 10, 0}));
    EXPECT_EQ(_segments(QStringLiteral("v2.x")), (QList<qint64>{2, 0}));
    EXPECT_EQ(compareSemver(QStringLiteral("1.2"), QStringLiteral("1.2.0")), 0);
    EXPECT_EQ(compareSemver(QStringLiteral("1.2.1"), QStringLiteral("1.2")), 1);
    EXPECT_EQ(compareSemver(QStringLiteral("99999999999999999999999"), QStringLiteral("1")), 1);
    EXPECT_EQ(compareVersion(58, QStringLiteral("1.4.2"), 57, QStringLiteral("1.4.2")), 1);
    EXPECT_EQ(compareVersion(56, QStringLiteral("1.4.2"), 57, QStringLiteral("1.4.2")), -1);

    // A default UpdateInfo has no size, so its label is empty. 15 MiB plus 512 KiB is 16252928
    // bytes, which is labelled "15.5MB". currentLabel adds the build in brackets only when the
    // build is non-zero.
    UpdateInfo info;
    EXPECT_EQ(info.fileSizeLabel(), QString());
    info.fileSize = 15 * 1024 * 1024 + 512 * 1024;
    EXPECT_EQ(info.fileSizeLabel(), QStringLiteral("15.5MB"));
    UpdateCheckResult result{std::nullopt, QStringLiteral("1.4.1"), 50};
    EXPECT_EQ(result.currentLabel(), QStringLiteral("1.4.1(50)"));
    result.currentVersionCode = 0;
    EXPECT_EQ(result.currentLabel(), QStringLiteral("1.4.1"));
}

// For each version name, including ones containing slashes, backslashes, "..", or an absolute
// path, the file name keeps the program prefix and the "-<build>.apk" ending and contains no
// separator or "..". Resolving it inside the folder therefore never leaves the folder.
TEST(PackageFileTest, aHostileVersionNameStaysInsideTheFolder) {
    QTemporaryDir temp;
    const QString dir = temp.path() + QStringLiteral("/updates");
    for (const QString& name :
         {QStringLiteral("../../x"), QStringLiteral("a/b"), QStringLiteral(".."),
          QStringLiteral("..\\..\\evil"), QStringLiteral("/etc/passwd"), QStringLiteral("1.4.2")}) {
        UpdateInfo info;
        info.versionName = name;
        info.versionCode = 7;
        info.downloadUrl = kUrl;
        const QString file = UpdateService::packageFileName(info);
        SCOPED_TRACE(file.toStdString());
        EXPECT_FALSE(file.contains(QLatin1Char('/')));
        EXPECT_FALSE(file.contains(QLatin1Char('\\')));
        EXPECT_FALSE(file.contains(QStringLiteral("..")));
        EXPECT_TRUE(file.startsWith(QStringLiteral("tolvik-mall-")));
        EXPECT_TRUE(file.endsWith(QStringLiteral("-7.apk")));
        // cleanPath normalises the folder path the same way QFileInfo does, so equal folders
        // compare equal.
        EXPECT_EQ(QFileInfo(dir + QLatin1Char('/') + file).absolutePath(), QDir::cleanPath(dir));
    }
}

// The extension follows the address's path, matched without regard to case and ignoring any query.
// "appimage" becomes ".AppImage". An address with no extension, or one outside the desktop
// installer types listed, gets ".apk".
TEST(PackageFileTest, theExtensionFollowsADesktopInstallerAddress) {
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("https://h/pos-setup.EXE"), QStringLiteral(".exe")},
        {QStringLiteral("https://h/pos.msi?sig=1"), QStringLiteral(".msi")},
        {QStringLiteral("https://h/pos.deb"), QStringLiteral(".deb")},
        {QStringLiteral("https://h/pos.rpm"), QStringLiteral(".rpm")},
        {QStringLiteral("https://h/pos.appimage"), QStringLiteral(".AppImage")},
        {QStringLiteral("https://h/download?id=3"), QStringLiteral(".apk")},
        {QStringLiteral("https://h/pos.sh"), QStringLiteral(".apk")}};
    for (const auto& [url, suffix] : cases) {
        // Positional fields: version name, build, force, download address.
        UpdateInfo info{QStringLiteral("1.0"), 2, false, url};
        EXPECT_EQ(UpdateService::packageFileName(info),
                  QStringLiteral("tolvik-mall-1.0-2") + suffix)
            << url.toStdString();
    }
}

// Only files with the program's prefix and a version-build name are removed, including their
// ".part" files. The file passed as current and its ".part" stay, and so do other programs' files,
// names without a version, other extensions such as ".bak", and directories.
TEST(PackageFileTest, cleaningDeletesOnlyThisProgramsOtherPackages) {
    QTemporaryDir temp;
    const QString dir = temp.path();
    auto touch = [&](const QString& name) {
        QFile file(dir + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    };
    const QStringList stale{QStringLiteral("tolvik-mall-1.3.0-40.apk"),
                            QStringLiteral("tolvik-mall-1.3.0-40.exe.part"),
                            QStringLiteral("tolvik-mall-0.9-1.msi")};
    const QStringList kept{
        QStringLiteral("tolvik-mall-1.4.2-57.apk"), QStringLiteral("tolvik-mall-1.4.2-57.apk.part"),
        QStringLiteral("other-app-2.0.apk"),        QStringLiteral("notes.txt"),
        QStringLiteral("tolvik-mall-readme.apk"),   QStringLiteral("tolvik-mall-1.0-1.apk.bak")};
    for (const QString& name : stale + kept) {
        touch(name);
    }
    // A directory named exactly like a package must survive, since the cleaner removes only files.
    ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("tolvik-mall-1.0-1.apk")));

    UpdateService::_cleanStaleApks(dir, dir + QStringLiteral("/tolvik-mall-1.4.2-57.apk"));

    for (const QString& name : stale) {
        EXPECT_FALSE(QFileInfo::exists(dir + QLatin1Char('/') + name)) << name.toStdString();
    }
    for (const QString& name : kept) {
        EXPECT_TRUE(QFileInfo::exists(dir + QLatin1Char('/') + name)) << name.toStdString();
    }
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/tolvik-mall-1.0-1.apk")).isDir());
}

// _verify fails when no digest is given or the file is missing. Every digest given must match,
// upper case being accepted, and a non-zero size must equal the file's size. A size of 0 is not
// checked.
TEST(PackageFileTest, verificationNeedsADigestAndEveryGivenOneToMatch) {
    QTemporaryDir temp;
    const QString path = temp.path() + QStringLiteral("/tolvik-mall-1-1.apk");
    const QByteArray bytes("package bytes");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const QString md5 =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    const QString sha =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // A digest of SHA-256 length that cannot match these bytes.
    const QString wrong = QString(64, QLatin1Char('0'));

    struct Case {
        const char* name;
        qint64 size;
        QString md5;
        QString sha256;
        bool passes;
    };
    const std::vector<Case> cases{
        {"both", bytes.size(), md5, sha, true},
        {"sha256Alone", 0, QString(), sha, true},
        {"md5Alone", 0, md5, QString(), true},
        {"upperCase", 0, md5.toUpper(), sha.toUpper(), true},
        {"noDigest", bytes.size(), QString(), QString(), false},
        {"md5RightSha256Wrong", 0, md5, wrong, false},
        {"sizeWrong", bytes.size() + 1, md5, sha, false},
    };
    for (const Case& c : cases) {
        // The empty braces fill the field between the download address and the size.
        UpdateInfo info{QStringLiteral("1"), 1, false, kUrl, {}, c.size, c.md5, c.sha256};
        EXPECT_EQ(testsupport::await(UpdateService::_verify(path, info)), c.passes) << c.name;
    }
    UpdateInfo info{QStringLiteral("1"), 1, false, kUrl, {}, 0, md5, sha};
    EXPECT_FALSE(testsupport::await(
        UpdateService::_verify(temp.path() + QStringLiteral("/missing.apk"), info)));
    // An emptied file with no digests in its info fails, like the "noDigest" case.
    QFile::resize(path, 0);
    EXPECT_FALSE(testsupport::await(
        UpdateService::_verify(path, UpdateInfo{QStringLiteral("1"), 1, false, kUrl})));
}

}  // namespace
