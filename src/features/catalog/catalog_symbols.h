#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

class QPainter;

// The catalogue's line symbols (search, clear, search-off, shopping bag), drawn on a
// 24-unit grid so they stay sharp at any size and take any theme colour.
namespace catalog_symbols {

enum class Symbol { search, clear, searchOff, shoppingBag };

void draw(QPainter& painter, Symbol symbol, const QRectF& box, QColor color);
QPixmap pixmap(Symbol symbol, int size, QColor color, qreal devicePixelRatio = 2.0);
QIcon icon(Symbol symbol, QColor color, int size = 20);

}  // namespace catalog_symbols
