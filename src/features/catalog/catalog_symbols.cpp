#include "features/catalog/catalog_symbols.h"

#include "core/theme/icons.h"

namespace catalog_symbols {

QString iconName(Symbol symbol) {
    switch (symbol) {
        case Symbol::search:
            return QStringLiteral("search");
        case Symbol::clear:
            return QStringLiteral("close");
        case Symbol::searchOff:
            // The set has no crossed-out lens; the empty result's text says the rest.
            return QStringLiteral("search");
        case Symbol::shoppingBag:
            return QStringLiteral("bag");
    }
    return {};
}

QPixmap pixmap(Symbol symbol, int size, QColor color) {
    return icons::pixmap(iconName(symbol), size, color);
}

QIcon icon(Symbol symbol, QColor color, int size) {
    return icons::icon(iconName(symbol), color, size);
}

}  // namespace catalog_symbols
