/*
 * Paints the product cards of the catalog grid and tells the grid their size. A card's lift, read
 * from the grid view and kept at zero when the product is out of stock, shifts the card up, adds a
 * brand glow and tints its border. The picture tile fills the height left after the name and price
 * lines. The price line carries the price, an optional struck price and the stock text, and the
 * stock text moves to the tile's right when the line is too narrow. tileRect and paint size the
 * tile with the same tileSide formula and fonts.
 */
#include "features/catalog/catalog_delegate.h"

#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "features/catalog/catalog_grid_view.h"
#include "features/catalog/catalog_model.h"
#include "features/common/image_cache.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// The number of growing rounded rectangles stacked to make the glow.
constexpr int kShadowSteps = 4;

QColor withAlpha(QRgb rgb, int alpha) {
    QColor color = AppTheme::color(rgb);
    color.setAlpha(alpha);
    return color;
}

// Interpolates each colour channel linearly: t = 0 gives `from`, 1 gives `to`, and 0.5 the
// midpoint. The result is fully opaque.
QColor blend(QColor from, QColor to, qreal t) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t));
}

QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// These fonts are shared by tileRect and paint, so a measured tile and a painted tile agree.
QFont nameFont(const QFont& base) { return sized(base, 14, QFont::DemiBold); }
QFont priceFont(const QFont& base) { return sized(base, 16, QFont::Bold); }

constexpr int kNameGap = 8;   // tile to name
constexpr int kLineGap = 2;   // name to price line
constexpr int kSmallestTile = 24;

// The tile's side on a card `cardHeight` high whose name and price lines are that high.
int tileSide(qreal cardHeight, qreal nameHeight, qreal priceHeight) {
    using D = CatalogDelegate;
    // This is the height left for the tile after the padding, the gaps and both text lines. It is
    // floored to whole pixels and clamped to at least kSmallestTile, even when the text does not
    // fit, and to at most kTileSize.
    const qreal room =
        cardHeight - 2 * D::kPadding - kNameGap - nameHeight - kLineGap - priceHeight;
    return std::clamp(int(std::floor(room)), kSmallestTile, int(D::kTileSize));
}

}  // namespace

CatalogDelegate::CatalogDelegate(ImageCache& images, QObject* parent)
    : QStyledItemDelegate(parent), _images(images) {}

QSize CatalogDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Inside the catalog grid the card size comes from the view; any other widget gets the size
    // for a width of kMaxCardWidth plus three spacings.
    if (const auto* view = qobject_cast<const CatalogGridView*>(option.widget)) {
        return view->cardSize();
    }
    return CatalogGridView::cardSizeFor(CatalogGridView::kMaxCardWidth +
                                        3 * CatalogGridView::kSpacing);
}

// Gives the tile for an unlifted card rectangle, worked out the same way paint places it.
QRect CatalogDelegate::tileRect(const QRect& card, const QFont& font) {
    const int side = tileSide(card.height(), QFontMetricsF(nameFont(font)).height(),
                              QFontMetricsF(priceFont(font)).height());
    return {card.left() + kPadding, card.top() + kPadding, side, side};
}

void CatalogDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const auto* view = qobject_cast<const CatalogGridView*>(option.widget);
    const bool outOfStock = index.data(CatalogModel::OutOfStockRole).toBool();
    // The lift is used as a fraction: it sets the blend toward the brand border, the glow alpha
    // (10 × lift, so 5 at a lift of 0.5) and the upward shift of kLift × lift.
    const qreal lift = (view && !outOfStock) ? view->liftOf(index.row()) : 0.0;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // A half-pixel inset lets the 1 px border fall on pixel centres and stay sharp under
    // antialiasing.
    const QRectF card =
        QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5).translated(0, -kLift * lift);

    if (lift > 0) {
        // A soft brand-coloured glow, growing with the lift.
        painter->setPen(Qt::NoPen);
        // Each ring has the same faint alpha and is offset 2 px down; where the rings overlap near
        // the card, the glow builds up darker.
        for (int step = kShadowSteps; step >= 1; --step) {
            painter->setBrush(withAlpha(AppTheme::brand, int(10 * lift)));
            painter->drawRoundedRect(card.adjusted(-step, -step + 2, step, step + 2),
                                     kRadius + step, kRadius + step);
        }
    }
    // The border moves from the theme border colour toward brand as the lift grows.
    const QColor border =
        blend(AppTheme::color(AppTheme::border), AppTheme::color(AppTheme::brand), lift);
    painter->setPen(QPen(border, 1));
    painter->setBrush(AppTheme::color(AppTheme::surface));
    painter->drawRoundedRect(card, kRadius, kRadius);

    const QFont nameFace = nameFont(option.font);
    const QFontMetricsF nameMetrics(nameFace);
    const QFont priceFace = priceFont(option.font);
    const QFontMetricsF priceMetrics(priceFace);

    // Picture tile: the picture when it has arrived, else the shopping bag on the tinted tile.
    const int side = tileSide(option.rect.height(), nameMetrics.height(), priceMetrics.height());
    // The tile is placed on the lifted card, so the picture moves with it.
    const QRectF tile(card.left() + kPadding, card.top() + kPadding, side, side);
    QPainterPath tileShape;
    tileShape.addRoundedRect(tile, 10, 10);
    painter->setPen(Qt::NoPen);
    painter->setBrush(withAlpha(AppTheme::brand, 20));
    painter->drawPath(tileShape);
    // Requesting the picture at the device pixel ratio keeps it sharp on high-density screens;
    // without a paint device the ratio is 1.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap picture = _images.pixmap(index.data(CatalogModel::AvatarRole).toString(),
                                           QSize(side, side), ratio);
    if (!picture.isNull()) {
        // The picture is centred on the tile by its device-independent size and clipped to the
        // tile's rounded shape.
        const QSizeF shown = picture.deviceIndependentSize();
        const QRectF target(tile.center().x() - shown.width() / 2,
                            tile.center().y() - shown.height() / 2, shown.width(), shown.height());
        painter->save();
        painter->setClipPath(tileShape);
        painter->drawPixmap(target, picture, QRectF(picture.rect()));
        painter->restore();
    } else {
        // The bag symbol is at most 28 px and shrinks on small tiles: a 30 px tile gives a 22 px
        // symbol.
        const int symbol = std::min(28, side - 8);
        painter->drawPixmap(
            tile.center() - QPointF(symbol / 2.0, symbol / 2.0),
            icons::pixmap(QStringLiteral("bag"), symbol, AppTheme::color(AppTheme::mutedText)));
    }

    // The text width between the card's left and right padding.
    const qreal inner = card.width() - 2 * kPadding;
    const qreal left = card.left() + kPadding;

    // Name, one line.
    painter->setFont(nameFace);
    painter->setPen(AppTheme::color(AppTheme::text));
    const QString name =
        nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, inner);
    painter->drawText(QRectF(left, tile.bottom() + kNameGap, inner, nameMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, name);

    // Price line along the bottom: price, struck sales price, stock at the right end.
    const QFont smallFont = sized(option.font, 11);
    const QFontMetricsF smallMetrics(smallFont);
    // One baseline, sitting the price's descent above the bottom padding, is shared by the price,
    // the struck price and the inline stock text.
    const qreal baseline = card.bottom() - kPadding - priceMetrics.descent();

    const QString price = index.data(CatalogModel::PriceTextRole).toString();
    const QString strike = index.data(CatalogModel::StrikePriceTextRole).toString();
    const QString stock = index.data(CatalogModel::StockTextRole).toString();
    const qreal priceWidth = priceMetrics.horizontalAdvance(price);
    // The struck price's width includes its 4 px gap from the price.
    const qreal strikeWidth = strike.isEmpty() ? 0 : 4 + smallMetrics.horizontalAdvance(strike);
    const qreal stockWidth = smallMetrics.horizontalAdvance(stock);

    // The stock text ends the price line; on a card too narrow for all three it moves
    // to the top right corner beside the picture, so no text is lost.
    const bool stockInline = priceWidth + strikeWidth + 6 + stockWidth <= inner;
    // Stock text is in the warning colour when out of stock and muted otherwise.
    painter->setFont(smallFont);
    painter->setPen(AppTheme::color(outOfStock ? AppTheme::warning : AppTheme::mutedText));
    // What remains for the price after inline stock; with an inner width of 150 and stock 40 wide,
    // the price gets 104.
    qreal room = inner;
    if (stockInline) {
        painter->drawText(QPointF(card.right() - kPadding - stockWidth, baseline), stock);
        room -= stockWidth + 6;
    } else {
        // The corner spans from 6 px right of the tile to the right padding, one small line high,
        // and the stock text is elided to fit it.
        const QRectF corner(tile.right() + 6, tile.top(),
                            card.right() - kPadding - tile.right() - 6, smallMetrics.height());
        painter->drawText(corner, Qt::AlignRight | Qt::AlignTop,
                          smallMetrics.elidedText(stock, Qt::ElideRight, corner.width()));
    }

    painter->setFont(priceFace);
    painter->setPen(AppTheme::color(AppTheme::brand));
    // Only the price is elided; the struck price is left out rather than shortened.
    const QString shownPrice = priceMetrics.elidedText(price, Qt::ElideRight, room);
    painter->drawText(QPointF(left, baseline), shownPrice);

    // The check uses the full price width, so when the price had to be elided the struck price is
    // not drawn.
    if (!strike.isEmpty() && priceWidth + strikeWidth <= room) {
        QFont struck = smallFont;
        struck.setStrikeOut(true);
        painter->setFont(struck);
        painter->setPen(AppTheme::color(AppTheme::mutedText));
        painter->drawText(QPointF(left + priceWidth + 4, baseline), strike);
    }
    // Restores the painter state saved at the top, including the fonts, pens and render hints set
    // here.
    painter->restore();
}
