/*
 * Checks that decodeQrPicture turns text into a picture only when the text is a PNG data URL whose
 * bytes and pixel size both stay within qr_picture's limits. The helpers build the inputs in
 * memory: a PNG encoder, blank images of a chosen size, seeded noise, and a data-URL wrapper with
 * a prefix that can be swapped. One table pairs each input with the size it should decode to, or
 * with no picture at all. The loop compares both presence and size.
 */
#include "data/qr_picture.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Encodes the image as PNG into a byte array through an in-memory QBuffer, so no file is written.
QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Fills with 0 so the image is blank. The monochrome default keeps the PNG a few bytes long even
// at kMostSide or four times that, so those cases can fail only on dimensions, never on byte size.
QImage filled(int width, int height, QImage::Format format = QImage::Format_Mono) {
    QImage image(width, height, format);
    image.fill(0);
    return image;
}

// Noise does not compress: a real picture, small in pixels, large in bytes.
QImage noise(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    // A fixed seed makes the noise, and so the PNG's size, the same on every run, which the size
    // precondition below depends on.
    QRandomGenerator random(7);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            // Sets the alpha byte to opaque so every pixel is random but fully visible.
            line[x] = random.generate() | 0xff000000u;
        }
    }
    return image;
}

// Uses the prefix as given and adds the Base64 text, so a case can swap in a non-image media type.
QString dataUrl(const QByteArray& bytes, const char* prefix = "data:image/png;base64,") {
    return QString::fromLatin1(prefix) + QString::fromLatin1(bytes.toBase64());
}

// Every QR picture the service sends (a merchant code, a member card's, a recharge's) is read
// by this one decoder: a data URL of a picture small enough to be a QR code, and nothing else.
TEST(QrPictureTest, DecodesOnlyADataUrlOfAPictureWithinBounds) {
    const QByteArray qr = png(filled(40, 40, QImage::Format_RGB32));
    const QByteArray heavy = png(noise(600));
    // Without this guard the "too large" case could pass on a noise PNG that fits the byte limit,
    // and test nothing.
    ASSERT_GT(heavy.size(), qr_picture::kMostBytes);
    struct Case {
        const char* name;
        QString text;
        std::optional<QSize> decoded;
    };
    const std::vector<Case> cases = {
        {"a PNG data URL", dataUrl(qr), QSize(40, 40)},
        {"as large as a QR code may be", dataUrl(png(filled(1, qr_picture::kMostSide))),
         QSize(1, qr_picture::kMostSide)},
        {"plain Base64 without the data URL", QString::fromLatin1(qr.toBase64()), std::nullopt},
        {"an address of a picture", QStringLiteral("https://x/qr.png,abc"), std::nullopt},
        {"a data URL of something else", dataUrl(qr, "data:text/plain;base64,"), std::nullopt},
        {"broken Base64", QStringLiteral("data:image/png;base64,@@@"), std::nullopt},
        {"Base64 of no picture", dataUrl("not a picture at all"), std::nullopt},
        {"nothing after the comma", QStringLiteral("data:image/png;base64,"), std::nullopt},
        {"empty", QString(), std::nullopt},
        {"a picture file too large for a QR code", dataUrl(heavy), std::nullopt},
        {"a small file of a picture too tall",
         dataUrl(png(filled(1, qr_picture::kMostSide + 1))), std::nullopt},
        {"a small file of a picture too wide",
         dataUrl(png(filled(4 * qr_picture::kMostSide, 1))), std::nullopt},
    };
    // The size is compared only when a picture came back. ASSERT_EQ stops the test on the first
    // case whose presence differs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QImage> picture = decodeQrPicture(c.text);
        ASSERT_EQ(picture.has_value(), c.decoded.has_value());
        if (picture) {
            EXPECT_EQ(picture->size(), *c.decoded);
        }
    }
}

}  // namespace
