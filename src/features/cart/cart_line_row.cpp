/*
 * Builds and updates one cart line as a row of widgets: a tick button, a picture, name and price
 * texts, minus/quantity/plus, the net amount over a struck-through total, and a remove button. The
 * pane passes each row a CartLineView through setView, which compares it with the last view and
 * redraws only the parts that changed. Pictures arrive separately through setPicture. Button
 * clicks and a left click anywhere on the row become signals that carry the product id, so the row
 * never changes the cart itself. Looks are switched through dynamic properties that the shared
 * styleSheet() matches, and setLook re-polishes the widget after each change.
 */
#include "features/cart/cart_line_row.h"

#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Makes a fixed 26×26 button with a 16-px icon tinted through AppTheme::color. The object name is
// what the styleSheet() selectors match, and they give the toggle, minus, plus and remove buttons
// their borders and backgrounds.
QToolButton* roundButton(const QString& icon, QRgb colour, const QString& name) {
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setIcon(icons::icon(icon, AppTheme::color(colour), 16));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(26, 26);
    button->setCursor(Qt::PointingHandCursor);
    // The scanner's keys belong to the search field; no row button takes the keyboard.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Switches a look of the shared style sheet; re-polishing costs far less than a style
// sheet of the widget's own.
void setLook(QWidget* widget, const char* property, bool on) {
    // Returns early when the property already holds `on`, so setView costs no unpolish/polish pair
    // on every call. A net that stays reduced over many scans touches its style only once.
    if (widget->property(property).toBool() == on) {
        return;
    }
    widget->setProperty(property, on);
    // Attribute selectors such as [selected="true"] are evaluated only when a widget is polished.
    // Setting the property alone would leave the old look on screen.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

}  // namespace

// Seven theme colours fill %1 to %7. %3 (text), %4 (muted) and %5 (reduction) are used by several
// rules, so arg() receives each of them only once. The selectors depend on the object names set in
// the constructor and on the "selected" and "reduced" properties that setLook sets.
QString CartLineRow::styleSheet() {
    return QStringLiteral(
               "QWidget#cartLineRow { background: %1; }"
               "QWidget#cartLineRow[selected=\"true\"] { background: #F0FDFA; }"
               "QToolButton#lineToggle, QToolButton#lineRemove { border: none;"
               " background: transparent; }"
               "QLabel#linePicture { background: %2; border-radius: 8px; }"
               "QLabel#lineName { font-size: 14px; font-weight: 600; color: %3; }"
               "QLabel#linePrice { font-size: 12px; color: %4; }"
               "QLabel#lineDiscountTag { font-size: 11px; color: %5; background: #FEF2F2;"
               " border-radius: 4px; padding: 0 4px; }"
               "QToolButton#lineMinus { background: %6; border: none; border-radius: 13px; }"
               "QToolButton#linePlus { background: %7; border: none; border-radius: 13px; }"
               "QLabel#lineQuantity { font-size: 15px; font-weight: 700; color: %3; }"
               "QLabel#lineNet { font-size: 14px; font-weight: 700; color: %3; }"
               "QLabel#lineNet[reduced=\"true\"] { color: %5; }"
               "QLabel#lineTotal { font-size: 11px; color: %4; text-decoration: line-through; }")
        .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::brandTint),
             AppTheme::css(AppTheme::text), AppTheme::css(AppTheme::mutedText),
             AppTheme::css(AppTheme::reduction), AppTheme::css(AppTheme::border),
             AppTheme::css(AppTheme::brand));
}

// The child widgets are created without a parent and are adopted when the layouts take them. The
// click handlers read _productId and _view when they run, so minus and plus always ask relative to
// the quantity last passed to setView. For example, a view with quantity 3 makes minus ask for 2
// and plus ask for 4. The row does not bound the asked quantity, so minus at quantity 1 asks for
// 0.
CartLineRow::CartLineRow(qint64 productId, QWidget* parent)
    : QWidget(parent), _productId(productId) {
    setObjectName(QStringLiteral("cartLineRow"));
    // Without WA_StyledBackground, a plain QWidget subclass does not paint the #cartLineRow
    // background rules. Neither the surface colour nor the selected tint would appear.
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);

    // The toggle starts as the unticked circle. The first setView call replaces it with the 20-px
    // icon, because _shown is still false at that point.
    _toggle = roundButton(QStringLiteral("circle"), AppTheme::fieldBorder,
                          QStringLiteral("lineToggle"));

    _picture = plainLabel();
    _picture->setObjectName(QStringLiteral("linePicture"));
    _picture->setFixedSize(kPictureSize, kPictureSize);
    _picture->setAlignment(Qt::AlignCenter);

    _name = plainLabel();
    _name->setObjectName(QStringLiteral("lineName"));
    _name->setMinimumWidth(20);
    _price = plainLabel();
    _price->setObjectName(QStringLiteral("linePrice"));
    // The 380-wide column leaves the texts what the buttons and amounts do not take.
    _price->setMinimumWidth(20);
    _tag = plainLabel();
    _tag->setObjectName(QStringLiteral("lineDiscountTag"));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(_name);
    texts->addWidget(_price);
    // AlignLeft keeps the tag's tinted background as wide as its own text instead of the whole
    // column.
    texts->addWidget(_tag, 0, Qt::AlignLeft);

    _minus = roundButton(QStringLiteral("minus"), AppTheme::mutedText, QStringLiteral("lineMinus"));
    _minus->setToolTip(QStringLiteral("减少"));
    _quantity = plainLabel();
    _quantity->setObjectName(QStringLiteral("lineQuantity"));
    _quantity->setAlignment(Qt::AlignCenter);
    _quantity->setMinimumWidth(22);
    _plus = roundButton(QStringLiteral("plus"), 0xffffffff, QStringLiteral("linePlus"));
    _plus->setToolTip(QStringLiteral("增加"));

    _net = plainLabel();
    _net->setObjectName(QStringLiteral("lineNet"));
    _net->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _total = plainLabel();
    _total->setObjectName(QStringLiteral("lineTotal"));
    _total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* amounts = new QVBoxLayout;
    amounts->setSpacing(0);
    // The stretches above and below centre the net/total pair vertically. When the total is
    // hidden, the net sits in the middle of the row.
    amounts->addStretch(1);
    amounts->addWidget(_net);
    amounts->addWidget(_total);
    amounts->addStretch(1);
    auto* amountBox = new QWidget;
    // A fixed width keeps the minus and plus buttons at the same x position in every row, whatever
    // the number of digits in the amounts.
    amountBox->setFixedWidth(kAmountWidth);
    amountBox->setLayout(amounts);
    amounts->setContentsMargins(0, 0, 0, 0);

    _remove = roundButton(QStringLiteral("close"), AppTheme::mutedText, QStringLiteral("lineRemove"));
    _remove->setToolTip(QStringLiteral("移除"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 10, 4, 10);
    layout->setSpacing(4);
    layout->addWidget(_toggle);
    layout->addWidget(_picture);
    // Only the text column has a stretch (1), so it alone grows or shrinks with the row. The 20-px
    // minimum widths on the name and price keep it from collapsing.
    layout->addLayout(texts, 1);
    layout->addWidget(_minus);
    layout->addWidget(_quantity);
    layout->addWidget(_plus);
    layout->addWidget(amountBox);
    layout->addWidget(_remove);

    connect(_toggle, &QToolButton::clicked, this, [this] { emit toggleRequested(_productId); });
    connect(_minus, &QToolButton::clicked, this,
            [this] { emit quantityRequested(_productId, _view.quantity - 1); });
    connect(_plus, &QToolButton::clicked, this,
            [this] { emit quantityRequested(_productId, _view.quantity + 1); });
    connect(_remove, &QToolButton::clicked, this, [this] { emit removeRequested(_productId); });
}

// The equality check uses the defaulted operator== over every CartLineView field. The first call
// (_shown false) draws everything, including the tick icon and the bag placeholder. After that,
// the tick icon and the selected look change only when `selected` changes, and the picture resets
// to the bag only when the picture address changes, so a loaded picture survives quantity or price
// updates. Texts, the tag and the amounts are rewritten on every call that gets past the check.
void CartLineRow::setView(const CartLineView& view) {
    if (_shown && view == _view) {
        return;  // a scan elsewhere in the cart leaves this row as it is
    }
    // Both flags must be computed before _view is overwritten two lines below, because they
    // compare against the old view.
    const bool selectionMoved = !_shown || view.selected != _view.selected;
    const bool pictureMoved = !_shown || view.picture != _view.picture;
    _view = view;
    _shown = true;

    // _elideName reads _view.name, so it has to run after the assignment above.
    _elideName();
    setPlainToolTip(_name, view.name);
    // For example, unit 件 gives "¥<yuan> / 件". The member-price suffix is appended only when
    // memberPrice is set.
    QString price = QStringLiteral("¥%1 / %2").arg(view.unitPrice.yuan(), view.unit);
    if (view.memberPrice) {
        price += QStringLiteral("（会员价）");
    }
    _price->setText(price);
    // An empty optional both hides the tag and clears its text, so no stale text remains if a
    // later view shows the tag again.
    _tag->setVisible(view.discountTag.has_value());
    _tag->setText(view.discountTag.value_or(QString()));
    _quantity->setText(QString::number(view.quantity));

    // The line counts as reduced whenever net differs from total. For example, total 20.00 with
    // net 18.00 turns the net into the reduction colour and shows 20.00 struck through below it.
    // Equal amounts hide the total.
    const bool reduced = view.net != view.total;
    _net->setText(QStringLiteral("¥%1").arg(view.net.yuan()));
    setLook(_net, "reduced", reduced);
    _total->setVisible(reduced);
    _total->setText(QStringLiteral("¥%1").arg(view.total.yuan()));

    if (selectionMoved) {
        _toggle->setIcon(view.selected
                             ? icons::icon(QStringLiteral("check_circle"),
                                           AppTheme::color(AppTheme::brand), 20)
                             : icons::icon(QStringLiteral("circle"),
                                           AppTheme::color(AppTheme::fieldBorder), 20));
        _toggle->setIconSize(QSize(20, 20));
        _toggle->setToolTip(view.selected ? QStringLiteral("取消选中")
                                          : QStringLiteral("选中该商品打折"));
        setLook(this, "selected", view.selected);
    }
    if (pictureMoved) {
        // The row never loads pictures itself. It shows the bag until setPicture is called with
        // the pixmap for the new address.
        setPicture(QPixmap());
    }
}

// A null pixmap falls back to the brand-tinted bag icon at 20 px inside the 36-px label. This
// covers both setView's reset and a load that failed.
void CartLineRow::setPicture(const QPixmap& picture) {
    if (picture.isNull()) {
        _picture->setPixmap(
            icons::pixmap(QStringLiteral("bag"), 20, AppTheme::color(AppTheme::brand)));
        return;
    }
    _picture->setPixmap(picture);
}

void CartLineRow::setDividerAbove(bool shown, int indent) {
    // The row repaints only when the shown flag or the indent actually changes.
    if (shown != _dividerAbove || indent != _dividerIndent) {
        _dividerAbove = shown;
        _dividerIndent = indent;
        update();
    }
}

void CartLineRow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (_dividerAbove) {
        QPainter painter(this);
        // The indent is taken off both ends. For example, width 380 with indent 12 draws a 1-px
        // line from x=12 that is 356 px long. It is drawn after the base paint so it lies over the
        // styled background.
        painter.fillRect(QRect(_dividerIndent, 0, width() - 2 * _dividerIndent, 1),
                         AppTheme::color(AppTheme::border));
    }
}

void CartLineRow::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left release that ends inside the row toggles it, so dragging a press off the row
    // cancels the tap. The child buttons take their own clicks, so those clicks do not arrive
    // here.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit toggleRequested(_productId);
    }
    QWidget::mouseReleaseEvent(event);
}

// The label's width follows the row's width, so the name is elided again after each resize. The
// full name stays available in the tooltip.
void CartLineRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _elideName();
}

void CartLineRow::_elideName() {
    // The room never drops below 20 px, so even a label that is not yet laid out shows a few
    // characters and the ellipsis.
    const int room = std::max(20, _name->width());
    _name->setText(_name->fontMetrics().elidedText(_view.name, Qt::ElideRight, room));
}
