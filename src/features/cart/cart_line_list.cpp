#include "features/cart/cart_line_list.h"

#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "core/utils/discount_calculator.h"
#include "features/cart/cart_line_row.h"
#include "features/cart/cart_style.h"
#include "features/common/image_cache.h"
#include "state/cart_state.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace cartstyle;

namespace {

// A scan adds one line; a second spare covers a quick second scan before the idle top-up.
constexpr std::size_t kSpareRows = 2;

}  // namespace

CartLineList::CartLineList(ImageCache& images, QWidget* parent)
    : QStackedWidget(parent), _images(images) {

    _emptyView = new QWidget;
    _emptyView->setObjectName(QStringLiteral("emptyCart"));
    auto* empty = new QVBoxLayout(_emptyView);
    auto* cartIcon = plainLabel();
    cartIcon->setPixmap(icons::pixmap(QStringLiteral("cart"), 44,
                                      AppTheme::color(AppTheme::fieldBorder)));
    cartIcon->setAlignment(Qt::AlignCenter);
    auto* emptyText = label(QStringLiteral("购物车为空"), QStringLiteral("emptyCartText"),
                            mutedStyle(15));
    emptyText->setAlignment(Qt::AlignCenter);
    auto* emptyHint = label(QStringLiteral("点击左侧商品添加"), QStringLiteral("emptyCartHint"),
                            mutedStyle(12));
    emptyHint->setAlignment(Qt::AlignCenter);
    empty->addStretch(1);
    empty->addWidget(cartIcon);
    empty->addWidget(emptyText);
    empty->addWidget(emptyHint);
    empty->addStretch(1);

    _lineScroll = new QScrollArea;
    _lineScroll->setObjectName(QStringLiteral("cartLines"));
    _lineScroll->setFrameShape(QFrame::NoFrame);
    _lineScroll->setWidgetResizable(true);
    _lineScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _lineScroll->setFocusPolicy(Qt::NoFocus);
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("cartLineList"));
    rows->setStyleSheet(CartLineRow::styleSheet());
    _lineLayout = new QVBoxLayout(rows);
    _lineLayout->setContentsMargins(0, 0, 0, 0);
    _lineLayout->setSpacing(0);
    _lineLayout->addStretch(1);
    _lineScroll->setWidget(rows);

    addWidget(_emptyView);
    addWidget(_lineScroll);
    connect(&_images, &ImageCache::finished, this, &CartLineList::_refreshPicture);
}

void CartLineList::setLines(const CartState& cart, const DiscountResult& amounts,
                            const std::vector<qint64>& selected, bool locked) {
    setCurrentWidget(cart.isEmpty() ? _emptyView
                                                 : static_cast<QWidget*>(_lineScroll));
    // The result lines follow the cart's lines.
    const bool member = cart.memberPricing();

    std::vector<qint64> order;
    order.reserve(cart.lines.size());
    for (const CartLine& line : cart.lines) {
        order.push_back(line.product.id);
    }
    std::vector<qint64> shown;
    for (int i = 0; i < _lineLayout->count(); ++i) {
        if (auto* row = qobject_cast<CartLineRow*>(_lineLayout->itemAt(i)->widget())) {
            shown.push_back(row->productId());
        }
    }
    if (shown != order) {
        // Lines came or went. Rows that stay keep their place in the layout, and with it
        // their measured sizes; only a row out of place moves.
        // Showing a row lays its holder out at once, at the holder's old height, which squeezes
        // every row; the scroll area then grows the holder and every row is laid out again.
        // With the layout off while rows come and go, the scroll area sizes the holder first
        // and the rows are laid out once, at their final size.
        _lineLayout->setEnabled(false);
        const QSet<qint64> ids = cart.productIds();
        for (auto it = _rows.begin(); it != _rows.end();) {
            if (!ids.contains(it->first)) {
                // Out of the layout by hand: a layout that is off misses its child's removal.
                _lineLayout->removeWidget(it->second);
                delete it->second;
                it = _rows.erase(it);
            } else {
                ++it;
            }
        }
        for (int at = 0; at < int(order.size()); ++at) {
            CartLineRow*& row = _rows[order[size_t(at)]];
            if (!row) {
                row = _takeRow(order[size_t(at)]);
            }
            if (_lineLayout->indexOf(row) != at) {
                _lineLayout->removeWidget(row);
                _lineLayout->insertWidget(at, row);
            }
            row->setDividerAbove(at > 0, kSide);
            // Shown now, not on the layout's next round, so what a scan added is there at once.
            row->show();
        }
        _lineLayout->setEnabled(true);
        QEvent resized(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(_lineScroll, &resized);
        _lineLayout->activate();
    }

    for (size_t i = 0; i < cart.lines.size(); ++i) {
        const CartLine& line = cart.lines[i];
        const MallProduct& product = line.product;
        CartLineView view;
        view.name = product.name;
        view.unitPrice = line.unitPriceFor(member);
        view.unit = product.unit.isEmpty() ? QStringLiteral("件") : product.unit;
        view.memberPrice = member && view.unitPrice != product.salesPrice;
        view.picture = product.avatar;
        if (const AppliedDiscount* discount = cart.discount.lines.find(product.id)) {
            view.discountTag = discount->display();
        }
        view.quantity = line.quantity;
        view.net = amounts.lines[i].net;
        view.total = line.lineTotalFor(member);
        view.selected = std::find(selected.begin(), selected.end(), product.id) !=
                        selected.end();
        CartLineRow* row = _rows[product.id];
        const bool pictureMoved = row->view().picture != view.picture;
        row->setView(view);
        row->setEnabled(!locked);
        if (pictureMoved && !view.picture.isEmpty()) {
            row->setPicture(_images.pixmap(view.picture,
                                          QSize(CartLineRow::kPictureSize, CartLineRow::kPictureSize),
                                          2.0));
        }
    }
}

CartLineRow* CartLineList::_newRow(qint64 productId, QWidget* parent) {
    auto* row = new CartLineRow(productId, parent);
    connect(row, &CartLineRow::toggleRequested, this, &CartLineList::toggleRequested);
    connect(row, &CartLineRow::quantityRequested, this, &CartLineList::quantityRequested);
    connect(row, &CartLineRow::removeRequested, this, &CartLineList::removeRequested);
    return row;
}

CartLineRow* CartLineList::_takeRow(qint64 productId) {
    CartLineRow* row = nullptr;
    if (_spareRows.empty()) {
        row = _newRow(productId, nullptr);
    } else {
        row = _spareRows.back();
        _spareRows.pop_back();
        row->setProductId(productId);
    }
    // The next ones are made once this change is on screen and the event loop is idle.
    if (!std::exchange(_spareQueued, true)) {
        QTimer::singleShot(0, this, &CartLineList::_prepareSpareRows);
    }
    return row;
}

void CartLineList::_prepareSpareRows() {
    _spareQueued = false;
    QWidget* holder = _lineScroll->widget();
    while (_spareRows.size() < kSpareRows) {
        // A child of the list's holder, so the rows' style sheet applies; hidden and out of
        // the layout until taken.
        CartLineRow* row = _newRow(0, holder);
        row->ensurePolished();
        row->resize(holder->width(), row->sizeHint().height());
        row->layout()->activate();
        _spareRows.push_back(row);
    }
}

void CartLineList::_refreshPicture(const QString& address) {
    for (const auto& [id, row] : _rows) {
        if (row->view().picture == address) {
            row->setPicture(_images.pixmap(
                address, QSize(CartLineRow::kPictureSize, CartLineRow::kPictureSize), 2.0));
        }
    }
}

std::vector<CartLineRow*> CartLineList::lineRows() const {
    std::vector<CartLineRow*> out;
    for (int i = 0; i < _lineLayout->count(); ++i) {
        if (auto* row = qobject_cast<CartLineRow*>(_lineLayout->itemAt(i)->widget())) {
            out.push_back(row);
        }
    }
    return out;
}

CartLineRow* CartLineList::rowFor(qint64 productId) const {
    const auto it = _rows.find(productId);
    return it == _rows.end() ? nullptr : it->second;
}

