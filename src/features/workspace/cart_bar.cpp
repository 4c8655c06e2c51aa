/*
 * Shows a fixed-height bar with the cart's item count, the discount and the amount payable, kept
 * in step with the scope's cart provider. The constructor builds the labels and connects the
 * provider's changed signal to _sync. _sync recomputes every label, the enabled state, the cursor
 * and the accessible name from the current cart. A left click released inside the bar emits
 * openRequested, but only while the cart has items. The text accessors read back what _sync last
 * wrote.
 */
#include "features/workspace/cart_bar.h"

#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "state/app_scope.h"
#include "state/cart_state.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

CartBar::CartBar(AppScope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _quantity(plainLabel()), _discount(plainLabel()),
      _payable(plainLabel()) {
    setObjectName(QStringLiteral("cartBar"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#cartBar { background: white; }"));
    setFixedHeight(64);
    // The negative vertical offset casts the shadow upward, above the bar's top edge.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, -2);
    shadow->setColor(QColor(0, 0, 0, 40));
    setGraphicsEffect(shadow);

    auto* cart = plainLabel();
    cart->setPixmap(icons::pixmap(QStringLiteral("cart"), 24, AppTheme::color(AppTheme::brand)));
    auto* arrow = plainLabel();
    arrow->setPixmap(
        icons::pixmap(QStringLiteral("chevron_up"), 20, AppTheme::color(AppTheme::mutedText)));
    _quantity->setObjectName(QStringLiteral("cartBarQuantity"));
    _quantity->setStyleSheet(QStringLiteral("font-size: 15px;"));
    _discount->setObjectName(QStringLiteral("cartBarDiscount"));
    _discount->setStyleSheet(
        QStringLiteral("font-size: 13px; color: %1;").arg(AppTheme::css(AppTheme::error)));
    _payable->setObjectName(QStringLiteral("cartBarPayable"));
    _payable->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700; color: %1;")
                                .arg(AppTheme::css(AppTheme::brand)));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 0, 16, 0);
    layout->setSpacing(10);
    layout->addWidget(cart);
    layout->addWidget(_quantity);
    layout->addWidget(_discount);
    layout->addStretch(1);
    layout->addWidget(_payable);
    layout->addWidget(arrow);

    connect(&_scope.cartProvider(), &StateNotifierBase::changed, this, &CartBar::_sync);
    // Called once directly so the bar shows the current cart before any change is signalled.
    _sync();
}

QString CartBar::quantityText() const { return _quantity->text(); }
// Returns empty while the discount label is hidden, because its text still holds the last value
// set.
QString CartBar::discountText() const { return _discount->isHidden() ? QString() : _discount->text(); }
QString CartBar::payableText() const { return _payable->text(); }

void CartBar::_sync() {
    const CartState& cart = _scope.cartProvider().value();
    const DiscountResult amounts = cart.discountResult();
    _quantity->setText(QStringLiteral("%1 件").arg(cart.totalQuantity()));
    _discount->setText(QStringLiteral("已优惠 %1").arg(amounts.discountFee.reductionDisplay()));
    // The discount line appears only when discountFee differs from a default-constructed Money;
    // otherwise it is hidden, though its text is still updated.
    _discount->setVisible(amounts.discountFee != Money());
    _payable->setText(amounts.payableFee.display());
    // An empty cart disables the bar and falls back to the arrow cursor.
    setEnabled(cart.isNotEmpty());
    setCursor(cart.isNotEmpty() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Built from the label texts just set, so it always matches what the bar shows.
    setAccessibleName(QStringLiteral("购物车 %1 %2").arg(_quantity->text(), _payable->text()));
}

void CartBar::mouseReleaseEvent(QMouseEvent* event) {
    // The release must land inside the bar, so a press dragged off it does not open the cart; an
    // empty cart never emits.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        _scope.cartProvider().value().isNotEmpty()) {
        emit openRequested();
    }
    // The base handler runs whether or not the signal was emitted.
    QWidget::mouseReleaseEvent(event);
}
