#include "features/cart/cart_pane.h"

#include "core/api/api_exception.h"
#include "core/navigation/overlay_host.h"
#include "core/permission/permission_gate.h"
#include "core/permission/permissions.h"
#include "core/theme/app_theme.h"
#include "core/theme/busy_indicator.h"
#include "core/theme/icons.h"
#include "data/repositories/pos_points_repository.h"
#include "features/cart/cart_line_list.h"
#include "features/cart/cart_line_row.h"
#include "features/cart/cart_member_row.h"
#include "features/cart/cart_style.h"
#include "features/cart/cart_totals.h"
#include "features/checkout/checkout_flow.h"
#include "features/holds/hold_flow.h"
#include "features/common/confirm_dialog.h"
#include "features/cart/discount_sheet.h"
#include "features/common/image_cache.h"
#include "features/members/member_flows.h"
#include "features/members/member_sheet.h"
#include "features/members/points_sheet.h"
#include "features/members/recharge_sheet.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/cart_state.h"
#include "state/holds_provider.h"
#include "state/session_state.h"
#include "state/shop_features_provider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace cartstyle;

namespace {

// A pill that shows one choice of a row; the chosen one is teal-bordered and bold.
QString pillStyle() {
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
    _installShortcuts();

    connect(&_scope.cartProvider(), &StateNotifierBase::changed, this, &CartPane::_sync);
    connect(&_scope.sessionProvider(), &StateNotifierBase::changed, this, &CartPane::_sync);
    connect(&_scope.holdsProvider(), &AsyncHolderBase::changed, this, &CartPane::_sync);
    connect(&_scope.cartNotifier(), &CartNotifier::lockChanged, this, &CartPane::_sync);
    // Looked up once: the state they carry is read on every scan.
    _checkoutFlow = &CheckoutFlow::of(_scope);
    _holdFlow = &HoldFlow::of(_scope);
    CheckoutFlow& checkout = *_checkoutFlow;
    connect(&checkout, &CheckoutFlow::checkingOutChanged, this, &CartPane::_sync);
    connect(&checkout, &CheckoutFlow::orderPlaced, this, &CartPane::_onOrderPlaced);
    connect(&checkout, &CheckoutFlow::pointsPreviewed, this,
            [this](const PosPointsPreview& preview) {
                _pointsPreview = preview;
                _sync();
            });
    connect(&checkout, &CheckoutFlow::voiceUnavailable, this, &CartPane::_warnVoiceUnavailable);
    HoldFlow& holds = *_holdFlow;
    connect(&holds, &HoldFlow::holdingChanged, this, &CartPane::_sync);
    connect(&holds, &HoldFlow::cartReplaced, this, &CartPane::_onCartReplaced);
    connect(_holdButton, &QPushButton::clicked, this, [this] { _holdCart(); });
    connect(_checkoutButton, &QPushButton::clicked, this, [this] { _checkout(); });
    connect(_resumeButton, &QPushButton::clicked, this, [this] { _resumeCart(); });
    _scope.holdsProvider().watch();
    _sync();

    // What the shop uses (points) and prefers (the payment method) is asked once per pane.
    _probePoints(std::nullopt);
    _applyDefaultPayMethod();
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
    connect(_clearButton, &QPushButton::clicked, this, [this] { _clearCart(); });

    layout->addLayout(texts, 1);
    layout->addWidget(_clearButton, 0, Qt::AlignTop);
    return box;
}

QWidget* CartPane::_memberRow() {
    _member = new CartMemberRow;
    connect(_member, &CartMemberRow::pickRequested, this, [this] { _pickMember(); });
    connect(_member, &CartMemberRow::detachRequested, this,
            [this] { _scope.cartNotifier().detachMember(); });
    connect(_member, &CartMemberRow::rechargeRequested, this, [this] {
        if (const std::optional<Member>& member = _scope.cartProvider().value().member) {
            _recharge(*member);
        }
    });
    return _member;
}

QWidget* CartPane::_linesArea() {
    _lines = new CartLineList(ImageCache::of(_scope));
    connect(_lines, &CartLineList::toggleRequested, this, &CartPane::_toggleSelected);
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
        // The pane decides which one is chosen; a click only asks.
        pill->setAutoExclusive(false);
        connect(pill, &QPushButton::clicked, this, [this, method, pill] {
            pill->setChecked(_scope.cartProvider().value().payMethod == method);
            _selectPayMethod(method);
        });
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
    connect(_discountButton, &QPushButton::clicked, this, [this] { _openDiscount(); });
    _discountHint = label(QString(), QStringLiteral("discountHint"), mutedStyle(12));
    _discountHint->setWordWrap(true);
    _discountHint->setMaximumHeight(_discountHint->fontMetrics().lineSpacing() * 2 + 4);
    _discountAmount = label(QString(), QStringLiteral("discountRowAmount"),
                            amountStyle(AppTheme::reduction, 14, true));
    layout->addWidget(_discountButton);
    layout->addWidget(_discountHint, 1);
    layout->addWidget(_discountAmount);
    return box;
}

QWidget* CartPane::_summaryRow() {
    _totals = new CartTotals;
    connect(_totals, &CartTotals::pointsRequested, this, [this] { _pickPoints(); });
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
        shortcut->setContext(Qt::WindowShortcut);
        // Held down, a key repeats; a repeat must never press a button a second time.
        shortcut->setAutoRepeat(false);
        QPushButton* pressed = target;
        connect(shortcut, &QShortcut::activated, this,
                [this, pressed] { _pressFromShortcut(pressed); });
    }
}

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
    _orderCaption->setText(
        QStringLiteral("%1 · %2 件商品").arg(cart.orderLabel()).arg(cart.totalQuantity()));
    _clearButton->setEnabled(cart.isNotEmpty() && !_scope.cartNotifier().isLocked());
}

void CartPane::_syncMember(const CartState& cart) {
    _member->setMember(cart.member, _scope.cartNotifier().isLocked());
}

void CartPane::_syncLines(const CartState& cart, const DiscountResult& amounts) {
    _lines->setLines(cart, amounts, _selected, _scope.cartNotifier().isLocked());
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
    const size_t ticked = _selectedOnCart(cart).size();
    _discountHint->setText(ticked >= 1
                               ? QStringLiteral("已勾选 %1 件，可只给这些商品打折").arg(ticked)
                               : QStringLiteral("整单打折、抹零，或勾选商品后只给选中商品打折"));
    const Money discount = amounts.discountFee;
    _discountAmount->setVisible(discount != Money(0));
    _discountAmount->setText(discount.reductionDisplay());
}

void CartPane::_syncSummary(const CartState& cart, const DiscountResult& amounts) {
    CartTotalsView view;
    view.originFee = amounts.originFee;
    view.discountFee = amounts.discountFee;
    view.payableFee = amounts.payableFee;
    view.deduction = _pointsDeductionFee();
    view.finalPayable = _finalPayable(amounts.payableFee);
    view.quantity = cart.totalQuantity();
    view.pointsEntryShown = _pointsPreview && _pointsPreview->pointsEnabled && cart.member;
    view.usedPoints = _usedPoints;
    view.memberPoints = _pointsPreview ? _pointsPreview->memberPoints : 0;
    view.locked = _scope.cartNotifier().isLocked();
    _totals->setView(view);
}

bool CartPane::_mayCheckOut() const {
    return adminCan(_scope.sessionProvider().value().admin,
                    QString::fromLatin1(permissions::kOrderUpdate));
}

void CartPane::_syncActions(const CartState& cart, const DiscountResult& amounts) {
    const bool holding = isHolding();
    const bool checkingOut = isCheckingOut();
    // While the service works on the cart, nothing on it may change.
    const bool locked = _scope.cartNotifier().isLocked();
    _holdButton->setText(holding ? QStringLiteral("挂单中…") : QStringLiteral("挂单"));
    _holdButton->setEnabled(cart.isNotEmpty() && !holding && !locked);
    // Until a list of held orders is known, there are none to count.
    const auto& holds = _scope.holdsProvider().state();
    const qsizetype held = holds.hasValue() ? holds.value()->size() : 0;
    _resumeButton->setText(held >= 1 ? QStringLiteral("取单 (%1)").arg(held)
                                     : QStringLiteral("取单"));
    _resumeButton->setEnabled(!checkingOut && !locked);

    const bool may = _mayCheckOut();
    _checkoutSpinner->setVisible(checkingOut);
    if (checkingOut) {
        _checkoutButton->setText(QString());
    } else {
        _checkoutButton->setText(may ? QStringLiteral("结算 %1")
                                           .arg(_finalPayable(amounts.payableFee).display())
                                     : QStringLiteral("无结算权限"));
    }
    _checkoutButton->setEnabled(cart.isNotEmpty() && !checkingOut && !locked && may);
}

// ---- operations --------------------------------------------------------------------------

void CartPane::setUsedPoints(qint64 points) {
    _usedPoints = points;
    _sync();
}

QCoro::Task<> CartPane::_applyDefaultPayMethod() {
    QPointer<CartPane> self(this);
    const ShopFeatures features = co_await _scope.shopFeaturesProvider().future();
    if (!self) {
        co_return;
    }
    // A cart in progress keeps its method; only a pane made over an empty cart applies it.
    if (_scope.cartProvider().value().isNotEmpty()) {
        co_return;
    }
    PayMethod chosen = PayMethod::cash;
    for (const PayMethod::Value method : PayMethod::values()) {
        if (PayMethod(method).code() == features.posDefaultPaymentMethod) {
            chosen = method;
            break;
        }
    }
    _scope.cartNotifier().selectPayMethod(chosen);
}

std::optional<QString> CartPane::_balanceBlockReason(const CartState& cart) {
    if (!cart.member) {
        return QStringLiteral("请先选择会员，再用余额收款");
    }
    const Member& member = *cart.member;
    if (!member.isMallMember) {
        return QStringLiteral("%1 不是商城会员，无法用余额收款").arg(member.displayName());
    }
    if (!member.balanceKnown) {
        return QStringLiteral("会员余额还没读到，请重新选择会员");
    }
    const Money payable = cart.payableFee();
    if (member.availableBalance >= payable) {
        return std::nullopt;
    }
    return QStringLiteral("会员余额不足（可用 ¥%1，需 ¥%2）")
        .arg(member.availableBalance.yuan(), payable.yuan());
}

void CartPane::_selectPayMethod(PayMethod method) {
    if (method == PayMethod::moneybag) {
        if (const auto reason = _balanceBlockReason(_scope.cartProvider().value())) {
            _toast(*reason);
            return;
        }
    }
    _scope.cartNotifier().selectPayMethod(method);
}

void CartPane::_toggleSelected(qint64 productId) {
    const auto it = std::find(_selected.begin(), _selected.end(), productId);
    if (it != _selected.end()) {
        _selected.erase(it);
    } else {
        _selected.push_back(productId);
    }
    _sync();
}

std::vector<qint64> CartPane::_selectedOnCart(const CartState& cart) const {
    const QSet<qint64> ids = cart.productIds();
    std::vector<qint64> out;
    for (const qint64 id : _selected) {
        if (ids.contains(id)) {
            out.push_back(id);
        }
    }
    return out;
}

QCoro::Task<> CartPane::_clearCart() {
    QPointer<CartPane> self(this);
    const CartState cart = _scope.cartProvider().value();
    if (cart.holdId) {
        const bool confirmed = co_await showConfirmDialog(
            this, QStringLiteral("清空购物车"),
            QStringLiteral("这车货来自挂单 %1。清空不会丢货——挂单仍在挂单箱里，可重新取单。")
                .arg(cart.orderLabel()),
            QStringLiteral("清空"));
        if (!confirmed || !self) {
            co_return;
        }
    }
    _selected.clear();
    _scope.cartNotifier().clear();
}

Money CartPane::_finalPayable(const CartState& cart) const {
    return _finalPayable(cart.payableFee());
}

Money CartPane::_finalPayable(Money payable) const {
    const Money rest = payable - _pointsDeductionFee();
    return std::max(rest, Money(0));
}

void CartPane::_toast(const QString& message) {
    if (OverlayHost* host = OverlayHost::of(this)) {
        host->showToast(message);
    }
}

QCoro::Task<> CartPane::_openDiscount() {
    QPointer<CartPane> self(this);
    const CartState cart = _scope.cartProvider().value();
    if (cart.isEmpty()) {
        co_return;
    }
    const bool member = cart.memberPricing();
    std::vector<DiscountLineInput> inputs;
    inputs.reserve(cart.lines.size());
    for (const CartLine& line : cart.lines) {
        DiscountLineInput input;
        input.productId = line.product.id;
        input.name = line.product.name;
        input.unitPrice = line.unitPriceFor(member).fen();
        input.quantity = line.quantity;
        if (const AppliedDiscount* discount = cart.discount.lines.find(line.product.id)) {
            input.discount = *discount;
        }
        inputs.push_back(std::move(input));
    }
    const std::optional<DiscountDraft> draft =
        co_await showDiscountSheet(this, cart.discount, std::move(inputs), _selectedOnCart(cart));
    if (!self || !draft) {
        co_return;
    }
    _scope.cartNotifier().applyDiscount(*draft);
}

QCoro::Task<> CartPane::_pickMember() {
    QPointer<CartPane> self(this);
    const std::optional<Member> member =
        co_await showMemberSheet(this, _scope.api(), &ImageCache::of(_scope));
    if (!self || !member) {
        co_return;
    }
    _scope.cartNotifier().attachMember(*member);
    _usedPoints = 0;
    _pointsPreview.reset();
    _sync();
    _probePoints(member->id);
}

QCoro::Task<> CartPane::_recharge(Member member) {
    QPointer<CartPane> self(this);
    AppScope& scope = _scope;
    const bool done = co_await showRechargeSheet(this, scope.api(), member);
    if (!self || !done) {
        co_return;
    }
    const std::optional<Member> fresh = co_await rereadCartMember(scope, member.id);
    if (!self) {
        co_return;
    }
    if (OverlayHost* host = OverlayHost::of(this)) {
        host->showToast(rechargeDoneText(fresh));
    }
}

QCoro::Task<> CartPane::_hydrateMember(std::optional<qint64> memberId) {
    return _holdFlow->_hydrateMember(memberId);
}

QCoro::Task<> CartPane::_probePoints(std::optional<qint64> userWeixinId) {
    QPointer<CartPane> self(this);
    std::optional<PosPointsPreview> preview;
    try {
        preview = co_await PosPointsRepository(_scope.api()).preview(userWeixinId, Money(100));
    } catch (const ApiException&) {
        // Not knowing whether the shop uses points only hides the points entry.
    }
    if (!self || !preview) {
        co_return;
    }
    _pointsPreview = std::move(preview);
    _sync();
}

qint64 CartPane::_pointsRatio() const {
    return PosPointsPreview::ratioInUse(_pointsPreview);
}

Money CartPane::_pointsDeductionFee() const {
    return pointsDeductionFee(_usedPoints, _pointsRatio());
}

QCoro::Task<> CartPane::_pickPoints() {
    QPointer<CartPane> self(this);
    const CartState cart = _scope.cartProvider().value();
    if (!cart.member) {
        _toast(QStringLiteral("请先选择会员"));
        co_return;
    }
    if (cart.isEmpty()) {
        co_return;
    }
    const std::optional<qint64> points = co_await showPointsSheet(
        this, _scope.api(), _usedPoints, cart.member->id, cart.payableFee());
    if (!self || !points) {
        co_return;
    }
    _usedPoints = *points;
    _sync();
}

QString CartPane::_balanceLabel(const Member& member) {
    return CartMemberRow::balanceLabel(member);
}

QString CartPane::_memberDetail(const Member& member) {
    return CartMemberRow::memberDetail(member);
}

QLabel* CartPane::memberName() const { return _member->memberName(); }
QLabel* CartPane::memberBalance() const { return _member->memberBalance(); }
QLabel* CartPane::memberDetailLabel() const { return _member->memberDetailLabel(); }
QPushButton* CartPane::pickMemberButton() const { return _member->pickButton(); }
QPushButton* CartPane::detachMemberButton() const { return _member->detachButton(); }
QLabel* CartPane::subtotalAmount() const { return _totals->subtotalAmount(); }
QWidget* CartPane::discountSummaryRow() const { return _totals->discountSummaryRow(); }
QLabel* CartPane::discountSummaryAmount() const { return _totals->discountSummaryAmount(); }
QLabel* CartPane::totalCaption() const { return _totals->totalCaption(); }
QLabel* CartPane::totalAmount() const { return _totals->totalAmount(); }
QWidget* CartPane::pointsRows() const { return _totals->pointsRows(); }
QLabel* CartPane::pointsDeductionAmount() const { return _totals->pointsDeductionAmount(); }
QLabel* CartPane::finalAmount() const { return _totals->finalAmount(); }
QPushButton* CartPane::pointsEntry() const { return _totals->pointsEntry(); }

std::vector<CartLineRow*> CartPane::lineRows() const {
    return _lines->lineRows();
}

CartLineRow* CartPane::rowFor(qint64 productId) const {
    return _lines->rowFor(productId);
}

QWidget* CartPane::emptyView() const {
    return _lines->emptyView();
}

QPushButton* CartPane::payMethodPill(PayMethod method) const {
    const auto it = _payPills.find(method);
    return it == _payPills.end() ? nullptr : it->second;
}

// ---- checkout and held orders ------------------------------------------------------------

bool CartPane::isCheckingOut() const {
    return _checkoutFlow && _checkoutFlow->isCheckingOut();
}

bool CartPane::isHolding() const {
    return _holdFlow && _holdFlow->isHolding();
}

QCoro::Task<> CartPane::_checkout() {
    return _checkoutFlow->_checkout(this, _usedPoints,
                                    _finalPayable(_scope.cartProvider().value()));
}

QCoro::Task<> CartPane::_holdCart() {
    co_await _holdFlow->_holdCart(this);
}

QCoro::Task<> CartPane::_resumeCart() {
    return _holdFlow->_resumeCart(this);
}

void CartPane::_onOrderPlaced() {
    _selected.clear();
    _usedPoints = 0;
    _sync();
}

void CartPane::_onCartReplaced() {
    _selected.clear();
    _sync();
}

void CartPane::_warnVoiceUnavailable(const QString& reason) {
    if (_voiceWarned || !isVisible()) {
        return;
    }
    _voiceWarned = true;
    if (OverlayHost* host = OverlayHost::of(this)) {
        host->showToast(QStringLiteral("语音播报不可用：%1").arg(reason), std::chrono::seconds(6));
    }
}
