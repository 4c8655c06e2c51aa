/*
 * Assembles the cart pane from the header, member row, line list, payment pills, discount row,
 * totals and action buttons, and keeps all of them in step with the application state. The
 * selection, points, member-flow and sale-flow helpers are created first, because the layout
 * builders connect to them. Every source of change (cart, session, held orders, cart lock,
 * selection, points, sale flow) is connected to _sync. _sync computes the cart's amounts once and
 * pushes them into each part. The widgets only emit requests, and function keys press buttons only
 * when those buttons could be clicked.
 */
#include "features/cart/cart_pane.h"

#include "core/navigation/overlay_host.h"
#include "core/permission/permission_gate.h"
#include "core/permission/permissions.h"
#include "core/theme/app_theme.h"
#include "core/theme/busy_indicator.h"
#include "core/theme/icons.h"
#include "features/cart/cart_line_list.h"
#include "features/cart/cart_member_flow.h"
#include "features/cart/cart_member_row.h"
#include "features/cart/cart_points.h"
#include "features/cart/cart_sale_flow.h"
#include "features/cart/cart_selection.h"
#include "features/cart/cart_style.h"
#include "features/cart/cart_totals.h"
#include "features/common/image_cache.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/cart_state.h"
#include "state/holds_provider.h"
#include "state/session_state.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

using namespace cartstyle;

namespace {

// A pill that shows one choice of a row; the chosen one is teal-bordered and bold.
QString pillStyle() {
    // %4 (brand) serves as both the text colour and the border of the checked pill.
    return QStringLiteral(
               "QPushButton#payMethodPill { background: white; color: %1; border: 1px solid %2;"
               " border-radius: 16px; padding: 0 14px; min-height: 32px; font-size: 14px; }"
               "QPushButton#payMethodPill:checked { background: %3; color: %4;"
               " border: 1.5px solid %4; font-weight: 700; }")
        .arg(AppTheme::css(AppTheme::text), AppTheme::css(AppTheme::border),
             AppTheme::css(AppTheme::brandTint), AppTheme::css(AppTheme::brand));
}

}  // namespace

CartPane::CartPane(AppScope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("cartPane"));
    // The helpers must exist before the layout builders below connect to them. _saleFlow holds
    // references to _selection and _points, so those two are created first.
    _selection = new CartSelection(this);
    _points = new CartPoints(_scope, this);
    _memberFlow = new CartMemberFlow(_scope, this, *_points);
    _saleFlow = new CartSaleFlow(_scope, this, *_selection, *_points);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_header());
    layout->addWidget(divider());
    layout->addWidget(_memberRow());
    layout->addWidget(_linesArea(), 1);
    layout->addWidget(divider());
    layout->addWidget(_payMethodRow());
    layout->addWidget(_discountRowWidget());
    layout->addWidget(_summaryRow());
    layout->addWidget(_actions());
    // Shortcuts are installed only after every builder has run, because they need the buttons they
    // press.
    _installShortcuts();

    connect(&_scope.cartProvider(), &StateNotifierBase::changed, this, &CartPane::_sync);
    connect(&_scope.sessionProvider(), &StateNotifierBase::changed, this, &CartPane::_sync);
    connect(&_scope.holdsProvider(), &AsyncHolderBase::changed, this, &CartPane::_sync);
    connect(&_scope.cartNotifier(), &CartNotifier::lockChanged, this, &CartPane::_sync);
    connect(_selection, &CartSelection::changed, this, &CartPane::_sync);
    connect(_points, &CartPoints::changed, this, &CartPane::_sync);
    connect(_saleFlow, &CartSaleFlow::changed, this, &CartPane::_sync);
    // With _saleFlow as the context object, the connection is removed when the sale flow is
    // destroyed.
    connect(_holdButton, &QPushButton::clicked, _saleFlow, [this] { _saleFlow->hold(); });
    connect(_checkoutButton, &QPushButton::clicked, _saleFlow,
            [this] { _saleFlow->checkout(); });
    connect(_resumeButton, &QPushButton::clicked, _saleFlow, [this] { _saleFlow->resume(); });
    // Watching the held orders starts before the first _sync. Until a list arrives, the resume
    // button shows no count.
    _scope.holdsProvider().watch();
    // The first _sync fills every widget from the current state. For example, the checkout button
    // is created with no text and gets its text here.
    _sync();

    // What the shop uses (points) and prefers (the payment method) is asked once per pane.
    _points->probe(std::nullopt);
    _saleFlow->applyDefaultPayMethod();
}

CartPane::~CartPane() = default;

// ---- layout ------------------------------------------------------------------------

QWidget* CartPane::_header() {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(kSide, 14, 8, 10);

    auto* title = label(QStringLiteral("当前订单"), QStringLiteral("cartTitle"),
                        QStringLiteral("font-size: 17px; font-weight: 700; color: %1;")
                            .arg(AppTheme::css(AppTheme::text)));
    _holdTag = label(QStringLiteral("取单中"), QStringLiteral("resumedTag"),
                     QStringLiteral("font-size: 11px; color: %1; background: %2;"
                                    " border-radius: 4px; padding: 1px 6px;")
                         .arg(AppTheme::css(AppTheme::brandDark),
                              AppTheme::css(AppTheme::brandSoft)));
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(title);
    titleRow->addWidget(_holdTag);
    titleRow->addStretch(1);
    _orderCaption = label(QString(), QStringLiteral("orderCaption"), mutedStyle(12));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addLayout(titleRow);
    texts->addWidget(_orderCaption);

    _clearButton = button(QStringLiteral("清空"), QStringLiteral("clearCartButton"),
                          QStringLiteral("text"));
    _clearButton->setToolTip(QStringLiteral("清空 (F8)"));
    // Clearing goes through the sale flow rather than straight to the notifier.
    connect(_clearButton, &QPushButton::clicked, this, [this] { _saleFlow->clear(); });

    layout->addLayout(texts, 1);
    layout->addWidget(_clearButton, 0, Qt::AlignTop);
    return box;
}

QWidget* CartPane::_memberRow() {
    _member = new CartMemberRow;
    connect(_member, &CartMemberRow::pickRequested, this, [this] { _memberFlow->pick(); });
    connect(_member, &CartMemberRow::detachRequested, this,
            [this] { _scope.cartNotifier().detachMember(); });
    connect(_member, &CartMemberRow::rechargeRequested, this, [this] {
        // Recharge starts only if the cart still has a member when the button is clicked. The
        // member is copied into the flow, because recharge takes it by value.
        if (const std::optional<Member>& member = _scope.cartProvider().value().member) {
            _memberFlow->recharge(*member);
        }
    });
    return _member;
}

QWidget* CartPane::_linesArea() {
    _lines = new CartLineList(ImageCache::of(_scope));
    connect(_lines, &CartLineList::toggleRequested, _selection, &CartSelection::toggle);
    connect(_lines, &CartLineList::quantityRequested, this,
            [this](qint64 productId, qint64 quantity) {
                _scope.cartNotifier().setQuantity(productId, quantity);
            });
    connect(_lines, &CartLineList::removeRequested, this,
            [this](qint64 productId) { _scope.cartNotifier().remove(productId); });
    return _lines;
}

QWidget* CartPane::_payMethodRow() {
    auto* box = new QWidget;
    box->setStyleSheet(pillStyle());
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(kSide, 10, kSide, 4);
    layout->setSpacing(8);
    for (const PayMethod::Value method : PayMethod::values()) {
        auto* pill = button(PayMethod(method).label(), QStringLiteral("payMethodPill"), QString());
        pill->setCheckable(true);
        // The pills share one object name for their style; this tells them apart.
        pill->setProperty("payMethod", PayMethod(method).code());
        // The pane decides which one is chosen; a click only asks.
        pill->setAutoExclusive(false);
        connect(pill, &QPushButton::clicked, this, [this, method, pill] {
            // A checkable button flips itself when clicked. This line resets it to what the cart
            // holds at that moment, so the pill shows a new choice only after selectPayMethod
            // updates the cart and _sync runs. Without it, clicking the pill that is already
            // chosen would uncheck it.
            pill->setChecked(_scope.cartProvider().value().payMethod == method);
            _saleFlow->selectPayMethod(method);
        });
        // _syncPayMethod walks this map to check the pill that matches the cart's payment method.
        _payPills[method] = pill;
        layout->addWidget(pill);
    }
    layout->addStretch(1);
    return box;
}

QWidget* CartPane::_discountRowWidget() {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(kSide, 6, kSide, 4);
    layout->setSpacing(10);
    _discountButton = button(QStringLiteral("优惠"), QStringLiteral("discountButton"),
                             QStringLiteral("secondary"));
    _discountButton->setToolTip(QStringLiteral("优惠 (F3)"));
    _discountButton->setFixedHeight(38);
    connect(_discountButton, &QPushButton::clicked, this, [this] { _saleFlow->openDiscount(); });
    _discountHint = label(QString(), QStringLiteral("discountHint"), mutedStyle(12));
    _discountHint->setWordWrap(true);
    // Always two lines high: the hint wraps once the discount's amount takes room beside it,
    // and a row that grew then would move the payment pills above it under the finger.
    _discountHint->setFixedHeight(_discountHint->fontMetrics().lineSpacing() * 2 + 4);
    _discountAmount = label(QString(), QStringLiteral("discountRowAmount"),
                            amountStyle(AppTheme::reduction, 14, true));
    layout->addWidget(_discountButton);
    layout->addWidget(_discountHint, 1);
    layout->addWidget(_discountAmount);
    return box;
}

QWidget* CartPane::_summaryRow() {
    _totals = new CartTotals;
    // Asking for points opens the points picker, and the picker's changes come back through
    // CartPoints::changed.
    connect(_totals, &CartTotals::pointsRequested, this, [this] { _points->pick(); });
    return _totals;
}

QWidget* CartPane::_actions() {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kSide, 6, kSide, kSide);
    layout->setSpacing(10);
    auto* pair = new QHBoxLayout;
    pair->setSpacing(10);
    _holdButton = button(QStringLiteral("挂单"), QStringLiteral("holdButton"),
                         QStringLiteral("secondary"));
    _holdButton->setToolTip(QStringLiteral("挂单 (F4)"));
    _resumeButton = button(QStringLiteral("取单"), QStringLiteral("resumeButton"),
                           QStringLiteral("secondary"));
    _resumeButton->setToolTip(QStringLiteral("取单 (F5)"));
    pair->addWidget(_holdButton, 1);
    pair->addWidget(_resumeButton, 1);

    _checkoutButton = button(QString(), QStringLiteral("checkoutButton"),
                             QStringLiteral("primary"));
    _checkoutButton->setToolTip(QStringLiteral("结算 (F12 / Ctrl+Enter)"));
    // The spinner sits in a layout inside the checkout button, centred over it. _syncActions
    // blanks the button's text while it spins, so the two never overlap.
    auto* spinnerLayout = new QHBoxLayout(_checkoutButton);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new BusyIndicator(Qt::white, 22);
    spinner->setObjectName(QStringLiteral("checkoutSpinner"));
    spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    _checkoutSpinner = spinner;

    layout->addLayout(pair);
    layout->addWidget(_checkoutButton);
    return box;
}

void CartPane::_installShortcuts() {
    // Ctrl has two checkout entries: Key_Return is the main keyboard key and Key_Enter is the
    // keypad key.
    const std::pair<QKeySequence, QPushButton*> keys[] = {
        {QKeySequence(Qt::Key_F2), _member->pickButton()},
        {QKeySequence(Qt::Key_F3), _discountButton},
        {QKeySequence(Qt::Key_F4), _holdButton},
        {QKeySequence(Qt::Key_F5), _resumeButton},
        {QKeySequence(Qt::Key_F8), _clearButton},
        {QKeySequence(Qt::Key_F12), _checkoutButton},
        {QKeySequence(Qt::CTRL | Qt::Key_Return), _checkoutButton},
        {QKeySequence(Qt::CTRL | Qt::Key_Enter), _checkoutButton},
    };
    for (const auto& [sequence, target] : keys) {
        auto* shortcut = new QShortcut(sequence, this);
        // A window shortcut fires even when focus is in the search field. That is why
        // _pressFromShortcut checks for open sheets itself.
        shortcut->setContext(Qt::WindowShortcut);
        // Held down, a key repeats; a repeat must never press a button a second time.
        shortcut->setAutoRepeat(false);
        // The structured binding is copied into a plain variable so the lambda can capture it.
        QPushButton* pressed = target;
        connect(shortcut, &QShortcut::activated, this,
                [this, pressed] { _pressFromShortcut(pressed); });
    }
}

// A shortcut goes through click(), so it does exactly what a tap does. A hidden or disabled button
// means the action is not available right now. For example, F4 on an empty cart does nothing.
void CartPane::_pressFromShortcut(QPushButton* target) {
    if (!target->isVisible() || !target->isEnabled()) {
        return;
    }
    // Over a sheet, the keys belong to the sheet; the cart sheet itself is this pane.
    if (OverlayHost* host = OverlayHost::of(this); host && host->overlayCount() > 0) {
        QWidget* top = host->topContent();
        if (top != this && !(top && top->isAncestorOf(this))) {
            return;
        }
    }
    target->click();
}

// ---- state onto the screen ------------------------------------------------------------

void CartPane::_sync() {
    // Every part reads this same CartState and one DiscountResult, so the amounts in the lines,
    // the discount row, the totals and the checkout text always agree.
    const CartState& cart = _scope.cartProvider().value();
    // One computation of the cart's amounts for every part of the pane: this runs on each
    // scan.
    const DiscountResult amounts = cart.discountResult();
    _syncHeader(cart);
    _syncMember(cart);
    _syncLines(cart, amounts);
    _syncPayMethod(cart);
    _syncDiscount(cart, amounts);
    _syncSummary(cart, amounts);
    _syncActions(cart, amounts);
}

void CartPane::_syncHeader(const CartState& cart) {
    _holdTag->setVisible(cart.holdId.has_value());
    // For example, a total quantity of 3 gives "<order label> · 3 件商品".
    _orderCaption->setText(
        QStringLiteral("%1 · %2 件商品").arg(cart.orderLabel()).arg(cart.totalQuantity()));
    // Clearing needs lines on the cart and a cart that is not locked.
    _clearButton->setEnabled(cart.isNotEmpty() && !_scope.cartNotifier().isLocked());
}

void CartPane::_syncMember(const CartState& cart) {
    _member->setMember(cart.member, _scope.cartNotifier().isLocked());
}

void CartPane::_syncLines(const CartState& cart, const DiscountResult& amounts) {
    // The lines get the selected ids and the lock, so each row's tick and buttons match the pane's
    // state.
    _lines->setLines(cart, amounts, _selection->ids(), _scope.cartNotifier().isLocked());
}

void CartPane::_syncPayMethod(const CartState& cart) {
    for (const auto& [method, pill] : _payPills) {
        pill->setChecked(cart.payMethod == method);
    }
}

void CartPane::_syncDiscount(const CartState& cart, const DiscountResult& amounts) {
    _discountButton->setEnabled(cart.isNotEmpty() && !_scope.cartNotifier().isLocked());
    const bool active = cart.discount.isNotEmpty();
    _discountButton->setIcon(icons::icon(
        QStringLiteral("tag"), AppTheme::color(active ? AppTheme::brand : AppTheme::mutedText), 16));
    // Smaller than the sheets' secondary buttons: it sits in a row of hints and amounts.
    restyle(_discountButton,
        QStringLiteral("QPushButton { color: %1; min-height: 36px; padding: 0 12px;"
                       " font-size: 14px; }")
            .arg(AppTheme::css(active ? AppTheme::brand : AppTheme::mutedText)));
    // The hint switches to the wording for ticked items once onCart(cart) yields at least one id.
    // For example, 2 ticked lines show the hint with 2.
    const size_t ticked = _selection->onCart(cart).size();
    _discountHint->setText(ticked >= 1
                               ? QStringLiteral("已勾选 %1 件，可只给这些商品打折").arg(ticked)
                               : QStringLiteral("整单打折、抹零，或勾选商品后只给选中商品打折"));
    const Money discount = amounts.discountFee;
    // The amount is hidden when the discount fee is zero. Its text is still refreshed on every
    // sync.
    _discountAmount->setVisible(discount != Money(0));
    _discountAmount->setText(discount.reductionDisplay());
}

void CartPane::_syncSummary(const CartState& cart, const DiscountResult& amounts) {
    CartTotalsView view;
    view.originFee = amounts.originFee;
    view.discountFee = amounts.discountFee;
    view.payableFee = amounts.payableFee;
    view.deduction = _points->deduction();
    // The payable amount after any points deduction, which the checkout button also shows.
    view.finalPayable = _points->finalPayable(amounts.payableFee);
    view.quantity = cart.totalQuantity();
    const std::optional<PosPointsPreview>& preview = _points->preview();
    // The points entry appears only when the preview has loaded, the shop has points enabled and a
    // member is on the cart.
    view.pointsEntryShown = preview && preview->pointsEnabled && cart.member;
    view.usedPoints = _points->used();
    // The member's points read as 0 until a preview is known.
    view.memberPoints = preview ? preview->memberPoints : 0;
    view.locked = _scope.cartNotifier().isLocked();
    _totals->setView(view);
}

bool CartPane::_mayCheckOut() const {
    // Checkout needs the signed-in admin to hold the order-update permission.
    return adminCan(_scope.sessionProvider().value().admin,
                    QString::fromLatin1(permissions::kOrderUpdate));
}

void CartPane::_syncActions(const CartState& cart, const DiscountResult& amounts) {
    const bool holding = _saleFlow->isHolding();
    const bool checkingOut = _saleFlow->isCheckingOut();
    // While the service works on the cart, nothing on it may change.
    const bool locked = _scope.cartNotifier().isLocked();
    _holdButton->setText(holding ? QStringLiteral("挂单中…") : QStringLiteral("挂单"));
    // Holding needs lines on the cart, no hold already under way, and no lock.
    _holdButton->setEnabled(cart.isNotEmpty() && !holding && !locked);
    // Until a list of held orders is known, there are none to count.
    const auto& holds = _scope.holdsProvider().state();
    // value() is dereferenced only after hasValue() is true.
    const qsizetype held = holds.hasValue() ? holds.value()->size() : 0;
    // For example, 3 held orders give "取单 (3)", and 0 gives the plain label.
    _resumeButton->setText(held >= 1 ? QStringLiteral("取单 (%1)").arg(held)
                                     : QStringLiteral("取单"));
    // Resuming does not need a non-empty cart. It is blocked only during checkout or while the
    // cart is locked.
    _resumeButton->setEnabled(!checkingOut && !locked);

    const bool may = _mayCheckOut();
    _checkoutSpinner->setVisible(checkingOut);
    if (checkingOut) {
        _checkoutButton->setText(QString());
    } else {
        // Without the permission, the button shows the no-permission text. The enabled check below
        // also uses `may`, so that text always sits on a disabled button.
        _checkoutButton->setText(may ? QStringLiteral("结算 %1")
                                           .arg(_points->finalPayable(amounts.payableFee).display())
                                     : QStringLiteral("无结算权限"));
    }
    // Checkout needs lines on the cart, no checkout already running, no lock and the permission.
    _checkoutButton->setEnabled(cart.isNotEmpty() && !checkingOut && !locked && may);
}
