#include "core/theme/icons.h"

#include "core/theme/app_theme.h"
#include "features/catalog/catalog_symbols.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

namespace {

struct Drawn {
    int visible = 0;       // pixels with any coverage
    int maxAlpha = 0;
    int offColour = 0;     // pixels whose colour is not the tint at their coverage
};

// Compares premultiplied pixels, so that an edge pixel is held to the tint too: at coverage
// a, each channel must be the tint's channel times a.
Drawn inspect(const QPixmap& pixmap, QColor tint) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Drawn out;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 0) {
                continue;
            }
            ++out.visible;
            out.maxAlpha = std::max(out.maxAlpha, alpha);
            const auto expected = [&](int channel) { return (channel * alpha + 127) / 255; };
            if (std::abs(qRed(pixel) - expected(tint.red())) > 1 ||
                std::abs(qGreen(pixel) - expected(tint.green())) > 1 ||
                std::abs(qBlue(pixel) - expected(tint.blue())) > 1) {
                ++out.offColour;
            }
        }
    }
    return out;
}

struct Look {
    int size;
    QColor tint;
};

// The sizes and colours the program uses, a translucent one among them; drawn one after
// another, so a cache that kept a symbol's first colour or size shows up too.
const Look kLooks[] = {
    {16, AppTheme::color(AppTheme::mutedText)},
    {26, AppTheme::color(AppTheme::error)},
    {48, AppTheme::color(AppTheme::brand)},
    {24, QColor(255, 255, 255, 180)},
    {120, Qt::white},
};

TEST(IconsTest, everySymbolDrawsInTheRequestedSizeAndColourOnly) {
    const QStringList names = icons::names();
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        for (const Look& look : kLooks) {
            SCOPED_TRACE(QStringLiteral("%1 at %2 in %3")
                             .arg(name)
                             .arg(look.size)
                             .arg(look.tint.name(QColor::HexArgb))
                             .toStdString());
            const QPixmap pixmap = icons::pixmap(name, look.size, look.tint);
            ASSERT_FALSE(pixmap.isNull());
            EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(look.size, look.size));
            const Drawn drawn = inspect(pixmap, look.tint);
            const int area = pixmap.width() * pixmap.height();
            // A symbol, not a speck: the thinnest ones (a chevron, a dash) cover a few percent.
            EXPECT_GT(drawn.visible, area / 50);
            EXPECT_EQ(drawn.offColour, 0);
            EXPECT_LE(drawn.maxAlpha, look.tint.alpha());
            // Strokes thinner than two device pixels never cover one whole.
            EXPECT_GE(drawn.maxAlpha, look.tint.alpha() * 3 / 4);
            EXPECT_FALSE(icons::icon(name, look.tint, look.size).isNull());
        }
    }
}

TEST(IconsTest, unknownNameGivesNothingAndAWarningNamingIt) {
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg) {
                warnings.append(text);
            }
        });
    const QPixmap pixmap = icons::pixmap(QStringLiteral("no_such_symbol"), 20, Qt::black);
    const QIcon icon = icons::icon(QStringLiteral("x-lg"), Qt::black);  // a file, not a name
    qInstallMessageHandler(previous);

    EXPECT_TRUE(pixmap.isNull());
    EXPECT_TRUE(icon.isNull());
    EXPECT_TRUE(icons::resourcePath(QStringLiteral("no_such_symbol")).isEmpty());
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("no_such_symbol")));
    EXPECT_TRUE(warnings[1].contains(QStringLiteral("x-lg")));
}

TEST(IconsTest, catalogueSymbolsAreNamesOfTheSet) {
    using catalog_symbols::Symbol;
    for (Symbol symbol :
         {Symbol::search, Symbol::clear, Symbol::searchOff, Symbol::shoppingBag}) {
        const QString name = catalog_symbols::iconName(symbol);
        EXPECT_TRUE(icons::names().contains(name)) << name.toStdString();
        EXPECT_FALSE(catalog_symbols::pixmap(symbol, 20, Qt::black).isNull());
    }
}

// The bundle holds exactly the files the names use, with the set's licence beside them.
TEST(IconsTest, bundleHoldsTheUsedFilesAndTheLicence) {
    QSet<QString> used;
    for (const QString& name : icons::names()) {
        const QString path = icons::resourcePath(name);
        EXPECT_TRUE(QFile::exists(path)) << name.toStdString() << " -> " << path.toStdString();
        used.insert(QFileInfo(path).fileName());
    }
    const QStringList bundled =
        QDir(QStringLiteral(":/icons")).entryList({QStringLiteral("*.svg")}, QDir::Files);
    EXPECT_EQ(QSet<QString>(bundled.begin(), bundled.end()), used);

    QFile licence(QStringLiteral(":/icons/LICENSE-bootstrap-icons"));
    ASSERT_TRUE(licence.open(QIODevice::ReadOnly));
    const QByteArray text = licence.readAll();
    EXPECT_TRUE(text.contains("The Bootstrap Authors"));
    EXPECT_TRUE(text.contains("License: MIT"));
}

// Where Debian's package is installed, the copies are the package's files, unchanged; a
// difference means scripts/update-icons.sh has not been run since the package changed.
TEST(IconsTest, bundledCopiesMatchTheInstalledPackage) {
    const QDir installed(QStringLiteral("/usr/share/bootstrap-icons/svg"));
    if (!installed.exists()) {
        GTEST_SKIP() << "bootstrap-icons is not installed here";
    }
    const QStringList bundled =
        QDir(QStringLiteral(":/icons")).entryList({QStringLiteral("*.svg")}, QDir::Files);
    ASSERT_FALSE(bundled.isEmpty());
    for (const QString& file : bundled) {
        QFile copy(QStringLiteral(":/icons/") + file);
        QFile original(installed.filePath(file));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        ASSERT_TRUE(original.open(QIODevice::ReadOnly)) << file.toStdString();
        EXPECT_EQ(copy.readAll(), original.readAll()) << file.toStdString();
    }
}

}  // namespace
