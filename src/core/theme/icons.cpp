#include "core/theme/icons.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtGlobal>

// Q_INIT_RESOURCE may not be used inside a namespace. The symbols live in a static library,
// whose resources nobody registers unless asked to.
static void registerIconResources() {
    Q_INIT_RESOURCE(resources);
}

namespace icons {

namespace {

// Symbol name → Bootstrap Icons file. The files are copies from Debian's bootstrap-icons
// package, listed in resources.qrc; scripts/update-icons.sh refreshes them.
struct Symbol {
    const char* name;
    const char* file;
};
constexpr Symbol kSymbols[] = {
    {"bag", "bag"},  // a product without a picture
    {"calendar", "calendar3"},
    {"camera", "camera"},
    {"camera_off", "camera-video-off"},
    {"cart", "cart3"},
    {"check_circle", "check-circle-fill"},
    {"chevron_down", "chevron-down"},
    {"chevron_right", "chevron-right"},
    {"chevron_up", "chevron-up"},
    {"circle", "circle"},
    {"close", "x-lg"},
    {"error", "exclamation-circle"},
    {"expired", "hourglass-bottom"},
    {"file_pdf", "file-earmark-pdf"},
    {"gift", "gift"},
    {"hourglass", "hourglass-split"},
    {"inbox", "inbox"},
    {"lock", "lock"},
    {"member_card", "credit-card"},  // a member card on sale or renewed
    {"minus", "dash-lg"},
    {"note", "journal-text"},
    {"person", "person"},
    {"phone", "phone"},
    {"plus", "plus-lg"},
    {"printer", "printer"},
    {"qr_code", "qr-code"},
    {"refresh", "arrow-clockwise"},
    {"scanner", "upc-scan"},
    {"search", "search"},
    {"shield", "shield-check"},
    {"shop", "shop"},
    {"tag", "tag"},
    {"torch", "lightbulb"},
    {"torch_on", "lightbulb-fill"},
    {"trash", "trash3"},
    {"wifi_off", "wifi-off"},
};

// Sharp on screens up to twice the usual density.
constexpr qreal kRatio = 2.0;

const QHash<QString, QString>& files() {
    static const QHash<QString, QString> table = [] {
        registerIconResources();
        QHash<QString, QString> out;
        for (const Symbol& symbol : kSymbols) {
            out.insert(QString::fromLatin1(symbol.name),
                       QStringLiteral(":/icons/%1.svg").arg(QLatin1String(symbol.file)));
        }
        return out;
    }();
    return table;
}

QPixmap render(const QString& name, int size, QColor color) {
    const QString path = resourcePath(name);
    if (path.isEmpty()) {
        qWarning("icons: no symbol named \"%s\"", qUtf8Printable(name));
        return {};
    }
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        qWarning("icons: %s is missing or unreadable", qUtf8Printable(path));
        return {};
    }
    QImage image(QSize(size, size) * kRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    // Whatever colours a file names, the symbol takes the caller's colour and only that:
    // the drawing's coverage becomes the colour's alpha.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, size, size), color);
    painter.end();
    return QPixmap::fromImage(std::move(image));
}

}  // namespace

QPixmap pixmap(const QString& name, int size, QColor color) {
    if (size <= 0) {
        return {};
    }
    // Rendering an SVG costs a good part of a millisecond; rows of the cart ask for the
    // same few symbols again and again (widgets live on the GUI thread only).
    static QHash<QString, QPixmap> rendered;
    const QString key = QStringLiteral("%1|%2|%3").arg(name).arg(size).arg(color.rgba());
    if (const auto it = rendered.constFind(key); it != rendered.constEnd()) {
        return *it;
    }
    QPixmap out = render(name, size, color);
    if (!out.isNull()) {
        rendered.insert(key, out);
    }
    return out;
}

QIcon icon(const QString& name, QColor color, int size) {
    const QPixmap drawn = pixmap(name, size, color);
    return drawn.isNull() ? QIcon() : QIcon(drawn);
}

QStringList names() {
    QStringList out;
    for (const Symbol& symbol : kSymbols) {
        out.append(QString::fromLatin1(symbol.name));
    }
    return out;
}

QString resourcePath(const QString& name) {
    return files().value(name);
}

}  // namespace icons
