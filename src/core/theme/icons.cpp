#include "core/theme/icons.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace icons {

QPixmap pixmap(const QString& name, int size, QColor color) {
    // Rendering an SVG costs a good part of a millisecond; rows of the cart ask for the
    // same few symbols again and again (widgets live on the GUI thread only).
    static QHash<QString, QPixmap> rendered;
    const QString key = QStringLiteral("%1|%2|%3").arg(name).arg(size).arg(color.rgba());
    if (const auto it = rendered.constFind(key); it != rendered.constEnd()) {
        return *it;
    }
    QFile file(QStringLiteral(":/icons/%1.svg").arg(name));
    QByteArray svg;
    if (file.open(QIODevice::ReadOnly)) {
        svg = file.readAll();
    }
    // The SVGs are single-colour line drawings; recolour their strokes.
    svg.replace("#ffffff", color.name().toLatin1());
    svg.replace("#64748B", color.name().toLatin1());
    QSvgRenderer renderer(svg);
    const qreal ratio = 2.0;
    QPixmap out(QSize(size, size) * ratio);
    out.fill(Qt::transparent);
    out.setDevicePixelRatio(ratio);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    rendered.insert(key, out);
    return out;
}

QIcon icon(const QString& name, QColor color, int size) {
    return QIcon(pixmap(name, size, color));
}

}  // namespace icons
