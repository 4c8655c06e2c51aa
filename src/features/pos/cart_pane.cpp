/*
 * Shows the cart as a column: a title with the item count, one list row per cart line with its net
 * amount, and the payable total. The constructor builds the widgets and subscribes to the cart
 * provider. Every change rebuilds the whole view through one sync method, which reads the cart and
 * its single discount computation.
 */
#include "features/pos/cart_pane.h"

#include "core/theme/app_theme.h"
#include "state/app_scope.h"
#include "state/cart_state.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

CartPane::CartPane(AppScope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _count(new QLabel), _lines(new QListWidget),
      _payable(new QLabel) {
    setObjectName(QStringLiteral("cartPane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 16);
    layout->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("购物车"));
    title->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 600;"));
    _count->setObjectName(QStringLiteral("cartCount"));
    _count->setStyleSheet(
        QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::mutedText)));
    auto* header = new QHBoxLayout;
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(_count);

    _lines->setObjectName(QStringLiteral("cartLines"));
    _lines->setFrameShape(QFrame::NoFrame);
    _lines->setFocusPolicy(Qt::NoFocus);
    _payable->setObjectName(QStringLiteral("cartPayable"));
    _payable->setAlignment(Qt::AlignRight);
    _payable->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700; color: %1;")
                                .arg(AppTheme::css(AppTheme::brand)));

    layout->addLayout(header);
    layout->addWidget(_lines, 1);
    layout->addWidget(_payable);

    connect(&_scope.cartProvider(), &StateNotifierBase::changed, this, &CartPane::_sync);
    // Syncs once now, so the pane shows the cart as it already stands and not only after its next
    // change.
    _sync();
}

void CartPane::_sync() {
    const CartState& cart = _scope.cartProvider().value();
    const DiscountResult amounts = cart.discountResult();
    // The list is cleared and refilled on every change, so no row outlives the cart line it
    // showed.
    _lines->clear();
    // One computation for the whole cart: its result lines follow the cart's lines.
    for (size_t i = 0; i < cart.lines.size(); ++i) {
        const CartLine& line = cart.lines[i];
        const Money net = amounts.lines[i].net;
        // A row reads name, quantity, then the net after discounts: a line of 2 of one product
        // prints its name, "× 2", four spaces, then its net amount.
        _lines->addItem(QStringLiteral("%1 × %2    %3")
                            .arg(line.product.name)
                            .arg(line.quantity)
                            .arg(net.display()));
    }
    _count->setText(QStringLiteral("%1 件").arg(cart.totalQuantity()));
    _payable->setText(QStringLiteral("应收 %1").arg(amounts.payableFee.display()));
}
