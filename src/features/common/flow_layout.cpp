/*
 * A wrapping layout where items keep their size hints and run left to right, starting a new row
 * when the next one would pass the right edge. One routine, _place, both measures (heightForWidth)
 * and places (setGeometry), so the height Qt reserves matches what is laid out.
 */
#include "features/common/flow_layout.h"

#include <QWidget>

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

FlowLayout::~FlowLayout() {
    // The layout owns its items, so each one taken out is deleted here.
    while (QLayoutItem* item = FlowLayout::takeAt(0)) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item) {
    _items.append(item);
}

int FlowLayout::count() const {
    return static_cast<int>(_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return _items.value(index);
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    return _place(QRect(0, 0, width, 0), false);
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    _place(rect, true);
}

QSize FlowLayout::sizeHint() const {
    QSize size;
    for (QLayoutItem* item : _items) {
        if (!item->isEmpty()) {
            const QSize hint = item->sizeHint();
            size.rwidth() += hint.width() + (size.width() > 0 ? spacing() : 0);
            size.setHeight(qMax(size.height(), hint.height()));
        }
    }
    return size;
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem* item : _items) {
        if (!item->isEmpty()) {
            // The widest and the tallest item, taken separately: the smallest size in which each
            // item still fits on a row of its own.
            size = size.expandedTo(item->minimumSize());
        }
    }
    return size;
}

int FlowLayout::_place(const QRect& rect, bool apply) const {
    int x = rect.x();
    int y = rect.y();
    int rowHeight = 0;
    for (QLayoutItem* item : _items) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        // Wraps only when something already sits on this row, so an item wider than the rect still
        // gets a row to itself. Width 100, spacing 8, hints 60 and 40: x reaches 68, and 68 + 40 >
        // 100, so the second item wraps.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += rowHeight + spacing();
            rowHeight = 0;
        }
        if (apply) {
            item->setGeometry(QRect(QPoint(x, y), hint));
        }
        x += hint.width() + spacing();
        rowHeight = qMax(rowHeight, hint.height());
    }
    // Height used, counted from the rect's top; 0 when no item is shown.
    return y + rowHeight - rect.y();
}
