#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The catalogue's symbols by role, drawn through `icons` like every other symbol.
namespace catalog_symbols {

enum class Symbol { search, clear, searchOff, shoppingBag };

// The `icons` name a symbol is drawn from.
QString iconName(Symbol symbol);
QPixmap pixmap(Symbol symbol, int size, QColor color);
QIcon icon(Symbol symbol, QColor color, int size = 20);

}  // namespace catalog_symbols
