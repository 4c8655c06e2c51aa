#include "features/catalog/catalog_symbols.h"

#include <QPainter>
#include <QPainterPath>

namespace catalog_symbols {

namespace {

void drawLens(QPainter& painter) {
    painter.drawEllipse(QPointF(10.5, 10.5), 6.5, 6.5);
    painter.drawLine(QPointF(15.5, 15.5), QPointF(20.5, 20.5));
}

}  // namespace

void draw(QPainter& painter, Symbol symbol, const QRectF& box, QColor color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    switch (symbol) {
        case Symbol::search:
            drawLens(painter);
            break;
        case Symbol::clear:
            painter.drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
            painter.drawLine(QPointF(17.5, 6.5), QPointF(6.5, 17.5));
            break;
        case Symbol::searchOff:
            drawLens(painter);
            painter.drawLine(QPointF(3, 3), QPointF(21, 21));
            break;
        case Symbol::shoppingBag: {
            QPainterPath bag;
            bag.moveTo(5, 8);
            bag.lineTo(19, 8);
            bag.lineTo(18, 21);
            bag.lineTo(6, 21);
            bag.closeSubpath();
            painter.drawPath(bag);
            QPainterPath handle;
            handle.moveTo(9, 10.5);
            handle.lineTo(9, 6.5);
            handle.arcTo(QRectF(9, 3, 6, 7), 180, -180);
            handle.lineTo(15, 10.5);
            painter.drawPath(handle);
            break;
        }
    }
    painter.restore();
}

QPixmap pixmap(Symbol symbol, int size, QColor color, qreal devicePixelRatio) {
    QPixmap out(QSize(size, size) * devicePixelRatio);
    out.setDevicePixelRatio(devicePixelRatio);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    draw(painter, symbol, QRectF(0, 0, size, size), color);
    return out;
}

QIcon icon(Symbol symbol, QColor color, int size) {
    return QIcon(pixmap(symbol, size, color));
}

}  // namespace catalog_symbols
