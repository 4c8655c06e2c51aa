#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QLatin1String>
#include <QSize>
#include <QString>

#include <optional>

// The QR picture the service sends with a collection (a data URL: "data:image…," and the
// Base64 of the picture file). Header only: the logic library links no GUI module, and every
// caller that shows a picture is a widget anyway.
namespace qr_picture {

// A QR code needs a few kilobytes; anything near these is not one and is not decoded.
inline constexpr qsizetype kMostBytes = 512 * 1024;
inline constexpr int kMostSide = 2048;

}  // namespace qr_picture

// The picture of `dataUrl`; none when it is not a data URL of a picture, its Base64 is broken,
// or the picture is larger (in bytes or in pixels) than a QR code can need.
inline std::optional<QImage> decodeQrPicture(const QString& dataUrl) {
    if (!dataUrl.startsWith(QLatin1String("data:image"))) {
        return std::nullopt;
    }
    const qsizetype comma = dataUrl.indexOf(QLatin1Char(','));
    if (comma < 0) {
        return std::nullopt;
    }
    // Base64 takes four letters for three bytes: checked before anything is decoded.
    const qsizetype letters = dataUrl.size() - comma - 1;
    if (letters <= 0 || letters > (qr_picture::kMostBytes / 3 + 1) * 4) {
        return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(dataUrl.mid(comma + 1).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || (*decoded).isEmpty() || (*decoded).size() > qr_picture::kMostBytes) {
        return std::nullopt;
    }
    QBuffer buffer;
    buffer.setData(*decoded);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QImageReader reader(&buffer);
    // A small file may announce a huge picture: its size is read before its pixels are.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > qr_picture::kMostSide ||
        size.height() > qr_picture::kMostSide) {
        return std::nullopt;
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}
