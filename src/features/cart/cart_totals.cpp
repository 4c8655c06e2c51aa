/*
 * Builds the totals block once and then only updates it: setView() sets each label's text from a
 * CartTotalsView and decides which rows show. The rows stack from top to bottom as subtotal,
 * discount, the total with its item count, a hidden pair for the points deduction and the final
 * amount, and last the points entry button. When points are deducted, the total line is muted and
 * the final amount takes the large brand style, so one amount is emphasised at a time. Clicks on
 * the entry are passed on as pointsRequested() for the pane to handle.
 */
#include "features/cart/cart_totals.h"

#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "features/cart/cart_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace cartstyle;

namespace {

// The caption sits on the left and the stretch pushes the amount to the right edge; the holder is
// returned so a whole row can be hidden at once.
QWidget* addRow(QVBoxLayout* into, QLabel* caption, QLabel* amount) {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(caption);
    row->addStretch(1);
    row->addWidget(amount);
    into->addWidget(holder);
    return holder;
}

QString boldStyle() {
    return QStringLiteral("font-size: 15px; font-weight: 700; color: %1;")
        .arg(AppTheme::css(AppTheme::text));
}

}  // namespace

CartTotals::CartTotals(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kSide, 6, kSide, 6);
    layout->setSpacing(4);
    _subtotal = label(QString(), QStringLiteral("subtotalAmount"), mutedStyle(13));
    addRow(layout, label(QStringLiteral("小计"), QString(), mutedStyle(13)), _subtotal);
    _discountSummary = label(QString(), QStringLiteral("discountSummaryAmount"),
                             amountStyle(AppTheme::reduction, 13, false));
    _discountRow = addRow(layout,
                          label(QStringLiteral("优惠"), QString(),
                                amountStyle(AppTheme::reduction, 13, false)),
                          _discountSummary);
    _discountRow->setObjectName(QStringLiteral("discountSummaryRow"));
    // Its room is kept while no discount shows: a row appearing would push the payment pills
    // above the totals up as the discount is applied.
    QSizePolicy keep = _discountRow->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    _discountRow->setSizePolicy(keep);
    _totalCaption = label(QString(), QStringLiteral("totalCaption"), QString());
    _totalAmount = label(QString(), QStringLiteral("totalAmount"), QString());
    addRow(layout, _totalCaption, _totalAmount);

    // The points pair sits in its own widget so setView() can show or hide both rows together.
    _pointsRows = new QWidget;
    _pointsRows->setObjectName(QStringLiteral("pointsRows"));
    auto* points = new QVBoxLayout(_pointsRows);
    points->setContentsMargins(0, 0, 0, 0);
    points->setSpacing(4);
    _pointsDeduction = label(QString(), QStringLiteral("pointsDeductionAmount"),
                             amountStyle(AppTheme::reduction, 13, false));
    addRow(points,
           label(QStringLiteral("积分抵扣"), QString(), amountStyle(AppTheme::reduction, 13, false)),
           _pointsDeduction);
    _finalAmount = label(QString(), QStringLiteral("finalAmount"),
                         amountStyle(AppTheme::brand, 22, true));
    addRow(points, label(QStringLiteral("应收"), QString(), boldStyle()), _finalAmount);
    layout->addWidget(_pointsRows);
    layout->addWidget(_entry());
}

QWidget* CartTotals::_entry() {
    _pointsEntry = new QPushButton;
    _pointsEntry->setObjectName(QStringLiteral("pointsEntry"));
    _pointsEntry->setCursor(Qt::PointingHandCursor);
    _pointsEntry->setFocusPolicy(Qt::NoFocus);
    _pointsEntry->setMinimumHeight(36);
    _pointsEntry->setStyleSheet(QStringLiteral("QPushButton#pointsEntry { background: %1;"
                                               " border: none; border-radius: 8px; }")
                                    .arg(AppTheme::css(AppTheme::pageBackground)));
    // The button holds its own layout of labels; those are made transparent to mouse events so a
    // click anywhere on them reaches the button.
    auto* entry = new QHBoxLayout(_pointsEntry);
    entry->setContentsMargins(10, 0, 8, 0);
    entry->setSpacing(6);
    auto* gift = plainLabel();
    gift->setPixmap(icons::pixmap(QStringLiteral("gift"), 16, AppTheme::color(AppTheme::brand)));
    gift->setAttribute(Qt::WA_TransparentForMouseEvents);
    _entryText = label(QString(), QStringLiteral("pointsEntryText"),
                       QStringLiteral("font-size: 13px; color: %1;")
                           .arg(AppTheme::css(AppTheme::text)));
    _entryText->setAttribute(Qt::WA_TransparentForMouseEvents);
    _entryPoints = label(QString(), QStringLiteral("pointsEntryAvailable"), mutedStyle(12));
    _entryPoints->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* chevron = plainLabel();
    chevron->setPixmap(
        icons::pixmap(QStringLiteral("chevron_right"), 14, AppTheme::color(AppTheme::mutedText)));
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    entry->addWidget(gift);
    entry->addWidget(_entryText, 1);
    entry->addWidget(_entryPoints);
    entry->addWidget(chevron);
    connect(_pointsEntry, &QPushButton::clicked, this, &CartTotals::pointsRequested);
    return _pointsEntry;
}

void CartTotals::setView(const CartTotalsView& view) {
    _subtotal->setText(view.originFee.display());
    // Hidden rather than removed: the row keeps its space, so a discount of 0.00 blanks the row
    // without moving the rows below.
    _discountRow->setVisible(view.discountFee != Money(0));
    _discountSummary->setText(view.discountFee.reductionDisplay());

    // Any non-zero deduction brings up the points rows; with 0 the total itself is the emphasised
    // amount, and restyle() skips sheets that already match.
    const bool pointsDeducted = view.deduction != Money(0);
    _totalCaption->setText(QStringLiteral("合计 %1 件").arg(view.quantity));
    _totalAmount->setText(view.payableFee.display());
    if (pointsDeducted) {
        restyle(_totalCaption, mutedStyle(13));
        restyle(_totalAmount, mutedStyle(13));
    } else {
        restyle(_totalCaption, boldStyle());
        restyle(_totalAmount, amountStyle(AppTheme::brand, 22, true));
    }
    _pointsRows->setVisible(pointsDeducted);
    // The deduction and final texts are set even while hidden, so they are current the moment the
    // rows appear.
    _pointsDeduction->setText(view.deduction.reductionDisplay());
    _finalAmount->setText(view.finalPayable.display());

    _pointsEntry->setVisible(view.pointsEntryShown);
    // While the service works on the cart, the entry stays visible but cannot be pressed.
    _pointsEntry->setEnabled(!view.locked);
    // Entry texts are refreshed only when the entry is shown. With usedPoints at 0 the entry
    // invites the cashier to use points; with 200 it names the 200 used.
    if (view.pointsEntryShown) {
        _entryText->setText(view.usedPoints > 0
                                ? QStringLiteral("已用 %1 积分抵扣").arg(view.usedPoints)
                                : QStringLiteral("使用积分抵扣"));
        _entryPoints->setText(QStringLiteral("可用 %1 分").arg(view.memberPoints));
    }
}
