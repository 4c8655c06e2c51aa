#include "features/catalog/catalog_grid_view.h"

#include "features/catalog/catalog_model.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QVariantAnimation>

#include <cmath>

CatalogGridView::CatalogGridView(QWidget* parent)
    : QListView(parent), _rise(new QVariantAnimation(this)), _fall(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("catalogGrid"));
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    // The list puts its spacing on every side of each item: half of it makes 12 between.
    setSpacing(kSpacing / 2);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAttribute(Qt::WA_Hover, false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView#catalogGrid { background: transparent; }"));
    _cardSize = cardSizeFor(_layoutWidth());

    for (QVariantAnimation* animation : {_rise, _fall}) {
        animation->setDuration(kHoverMillis);
        animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    _rise->setStartValue(0.0);
    _rise->setEndValue(1.0);
    _fall->setStartValue(1.0);
    _fall->setEndValue(0.0);
    connect(_rise, &QVariantAnimation::valueChanged, this, [this] { _repaintRow(_hoveredRow); });
    connect(_fall, &QVariantAnimation::valueChanged, this, [this] { _repaintRow(_leavingRow); });
}

QSize CatalogGridView::cardSizeFor(int viewportWidth) {
    // Each card's slot carries half the spacing on either side; keep one pixel spare so
    // rounding never pushes the last column to the next row. The fewest columns whose
    // cards are no wider than the limit.
    const int usable = qMax(1, viewportWidth - 1);
    const int slot = kMaxCardWidth + kSpacing;
    const int columns = qMax(1, (usable + slot - 1) / slot);
    const int width = qBound(1, usable / columns - kSpacing, kMaxCardWidth);
    return {width, qMax(1, int(std::lround(width / kAspect)))};
}

qreal CatalogGridView::liftOf(int row) const {
    if (row < 0) {
        return 0;
    }
    if (row == _hoveredRow) {
        return _rise->state() == QAbstractAnimation::Running ? _rise->currentValue().toReal() : 1.0;
    }
    if (row == _leavingRow && _fall->state() == QAbstractAnimation::Running) {
        return _fall->currentValue().toReal();
    }
    return 0;
}

void CatalogGridView::reset() {
    // Rows mean other products after a reset: forget the hovered card without animating.
    _rise->stop();
    _fall->stop();
    _hoveredRow = -1;
    _leavingRow = -1;
    QListView::reset();
    viewport()->unsetCursor();
}

void CatalogGridView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    _syncCardSize();
}

int CatalogGridView::_layoutWidth() const {
    // The list lays its rows out as if its vertical scroll bar were shown, whether it is or
    // not, so the bar's coming never re-flows them: the cards share that width, not the
    // viewport's, or the last column would not fit and wrap, leaving a gap at the right.
    int width = maximumViewportSize().width();
    if (verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded &&
        !style()->pixelMetric(QStyle::PM_ScrollView_ScrollBarOverlap, nullptr,
                              verticalScrollBar())) {
        width -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
        if (style()->styleHint(QStyle::SH_ScrollView_FrameOnlyAroundContents, nullptr, this)) {
            QStyleOption option;
            option.initFrom(this);
            width -= 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
        }
    }
    return width;
}

void CatalogGridView::_syncCardSize() {
    const QSize size = cardSizeFor(_layoutWidth());
    if (size != _cardSize) {
        _cardSize = size;
        scheduleDelayedItemsLayout();
    }
}

void CatalogGridView::mouseMoveEvent(QMouseEvent* event) {
    QListView::mouseMoveEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    const bool liftable = index.isValid() && !index.data(CatalogModel::OutOfStockRole).toBool();
    _setHovered(liftable ? index.row() : -1);
    _updateCursor(index);
}

void CatalogGridView::leaveEvent(QEvent* event) {
    QListView::leaveEvent(event);
    _setHovered(-1);
    viewport()->unsetCursor();
}

void CatalogGridView::_setHovered(int row) {
    if (row == _hoveredRow) {
        return;
    }
    const qreal was = liftOf(_hoveredRow);
    _repaintRow(_leavingRow);
    _leavingRow = _hoveredRow;
    _hoveredRow = row;
    _fall->stop();
    if (_leavingRow >= 0) {
        _fall->setStartValue(was);
        _fall->start();
    }
    _rise->stop();
    if (_hoveredRow >= 0) {
        _rise->start();
    }
}

void CatalogGridView::_updateCursor(const QModelIndex& index) {
    if (!index.isValid()) {
        viewport()->unsetCursor();
    } else if (index.data(CatalogModel::OutOfStockRole).toBool()) {
        viewport()->setCursor(Qt::ForbiddenCursor);
    } else {
        viewport()->setCursor(Qt::PointingHandCursor);
    }
}

void CatalogGridView::_repaintRow(int row) {
    if (row < 0 || !model() || row >= model()->rowCount()) {
        return;
    }
    // The lifted card and its shadow reach past the item's own rectangle.
    const int reach = kSpacing / 2 + 2;
    viewport()->update(visualRect(model()->index(row, 0)).adjusted(-reach, -reach, reach, reach));
}
