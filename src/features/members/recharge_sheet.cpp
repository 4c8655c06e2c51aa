/*
 * Sells balance top-ups to a known member or to a new customer identified by phone. RechargeSheet
 * stacks three frames, the form, a waiting view and a done view, and shows whichever one phase()
 * names. A StoredValueSale built by newRechargeSale runs the payment through create, status and
 * cancel calls and emits changed, which reaches _sync and then _render. The form takes a plan tile
 * loaded at construction or a typed amount, a pay method and, for the scanner method, the
 * customer's payment code; _submit checks these and hands the order and customer to the sale.
 * showRechargeSheet presents the sheet and reports true only when the done frame finishes it.
 */
#include "features/members/recharge_sheet.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/busy_indicator.h"
#include "core/theme/plain_text.h"
#include "data/qr_picture.h"
#include "features/common/flow_layout.h"
#include "features/common/sheet_frame.h"
#include "features/common/sheet_parts.h"
#include "features/common/collection_texts.h"
#include "features/payments/pay_records_sheet.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The pay methods offered, in pill order; _render walks the same list to check and enable each
// pill.
constexpr std::array kMethods{RechargePayMethod::cash, RechargePayMethod::wechatQr,
                              RechargePayMethod::wechatScan, RechargePayMethod::alipay};

// The sheet takes this share of the host's height; e.g. an 800 px host gives 720 px.
constexpr double kHeightShare = 0.9;

// Lets clicks on a tile's text reach the tile button beneath.
QLabel* inert(QLabel* label) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// The repository is copied into the call's frame: the call may outlive the sheet.
QCoro::Task<PosRecharge> createRecharge(PosRechargeRepository repository, RechargeOrder order,
                                        QByteArray key) {
    QCoro::Task<PosRecharge> call = repository.create(std::move(order), std::move(key));
    co_return co_await std::move(call);
}

}  // namespace

StoredValueSale<RechargeOrder, PosRecharge>* newRechargeSale(PosRechargeRepository repository,
                                                             CollectionPollerOptions options,
                                                             QObject* parent) {
    // Each lambda captures the repository by value, so the calls do not depend on the sheet
    // staying alive.
    StoredValueSale<RechargeOrder, PosRecharge>::Calls calls;
    calls.create = [repository](RechargeOrder order, QByteArray key) {
        return createRecharge(repository, std::move(order), std::move(key));
    };
    calls.status = [repository](PosRecharge recharge) mutable -> QCoro::Task<PosRecharge> {
        co_return co_await repository.status(recharge);
    };
    // Each cancel request gets a fresh idempotency key, unlike create, whose key is supplied by
    // the sale.
    calls.cancel = [repository](PosRecharge recharge) mutable -> QCoro::Task<PosRecharge> {
        co_return co_await repository.cancel(recharge, ApiClient::newIdempotencyKey());
    };
    // An answer without the order says nothing about the figures shown.
    calls.showable = [](const PosRecharge& recharge) { return recharge.rechargeOrderId.has_value(); };
    // The texts the sale shows when a payment fails, times out or is given up.
    SaleEndTexts texts;
    texts.failed = QStringLiteral("这笔收款已撤销或失败，请重新发起。");
    texts.timedOut = QStringLiteral("顾客长时间未付款，这笔已超时。可换一种收款方式重来。");
    texts.gaveUp = QStringLiteral("这笔收款已撤销。");
    return new StoredValueSale<RechargeOrder, PosRecharge>(
        StoredValueKind::recharge, std::move(calls), std::move(texts), options, parent);
}

RechargeSheet::RechargeSheet(std::optional<Member> member, PosRechargeRepository repository,
                             CollectionPollerOptions options, QWidget* parent)
    : SheetWidget(parent), _member(std::move(member)), _repository(repository) {
    setObjectName(QStringLiteral("rechargeSheet"));
    // The sale is a child of the sheet, and its changed signal drives every refresh of the view
    // through _sync.
    _sale = newRechargeSale(repository, options, this);
    connect(_sale, &StoredValueSession::changed, this, &RechargeSheet::_sync);

    // Owned by the sheet: a member's recharge keeps them out of every layout.
    _phone = new QLineEdit(this);
    _name = new QLineEdit(this);
    // A known member's phone and name are filled in, though the fields stay hidden for them.
    if (_member) {
        _phone->setText(_member->phone);
        _name->setText(_member->displayName());
    }

    SheetFrameOptions form;
    form.title = _member ? QStringLiteral("余额充值") : QStringLiteral("余额充值 · 新顾客");
    // _formBody uses the phone and name fields, so they are created first.
    form.child = _formBody();
    form.primaryLabel = QStringLiteral("确认收款");
    form.onPrimary = [this] { _submit(); };
    form.onSecondary = [this] { _leave(); };
    _formFrame = new SheetFrame(std::move(form));

    SheetFrameOptions waiting;
    waiting.title = QStringLiteral("等待顾客付款");
    waiting.child = _waitingBody();
    // The waiting frame's trailing text is set by _render once the recharge is known.
    waiting.trailing = QString();
    waiting.primaryLabel = QStringLiteral("我已收到款");
    waiting.onPrimary = [this] { _tick(); };
    waiting.secondaryLabel = QStringLiteral("放弃这笔");
    waiting.onSecondary = [this] { _giveUp(); };
    _waitingFrame = new SheetFrame(std::move(waiting));

    SheetFrameOptions done;
    done.title = QStringLiteral("充值成功");
    done.child = _doneBody();
    done.primaryLabel = QStringLiteral("完成");
    // The done frame's button returns true to showRechargeSheet, the only path that reports a
    // finished recharge.
    done.onPrimary = [this] { OverlayHost::finish(this, true); };
    done.hideSecondary = true;
    _doneFrame = new SheetFrame(std::move(done));

    // The frames are added in the order that the phase values index, since _render selects the
    // page by casting phase() to an int.
    _frames = new QStackedWidget;
    _frames->addWidget(_formFrame);
    _frames->addWidget(_waitingFrame);
    _frames->addWidget(_doneFrame);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_frames);
    // _render runs once every widget exists, since it touches all of them; the plans are asked for
    // only after.
    _render();
    _loadPlans();
}

void RechargeSheet::setMemberLookup(MemberLookup lookup) {
    // The owner note exists only for a new customer, so for a known member the lookup is dropped.
    if (_phoneOwner) {
        _phoneOwner->setLookup(std::move(lookup));
    }
}

// The codes sent as the order's pay method.
QString RechargeSheet::codeOf(RechargePayMethod method) {
    switch (method) {
    case RechargePayMethod::cash:
        return QStringLiteral("cash");
    case RechargePayMethod::wechatQr:
        return QStringLiteral("wxpay_native");
    case RechargePayMethod::wechatScan:
        return QStringLiteral("wxpay_codepay");
    case RechargePayMethod::alipay:
        return QStringLiteral("alipay");
    }
    // Only a value outside the enum gets here, and it gets an empty code.
    return {};
}

QString RechargeSheet::labelOf(RechargePayMethod method) {
    switch (method) {
    case RechargePayMethod::cash:
        return QStringLiteral("现金");
    case RechargePayMethod::wechatQr:
        return QStringLiteral("微信（顾客扫）");
    case RechargePayMethod::wechatScan:
        return QStringLiteral("微信（扫码枪）");
    case RechargePayMethod::alipay:
        return QStringLiteral("支付宝");
    }
    return {};
}

QWidget* RechargeSheet::_formBody() {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    _phone->setObjectName(QStringLiteral("rechargePhone"));
    _name->setObjectName(QStringLiteral("rechargeName"));
    // A known member gets a read-only line with name, phone and balance instead of the phone and
    // name fields.
    if (_member) {
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("rechargeMemberLine"));
        line->setAttribute(Qt::WA_StyledBackground);
        line->setStyleSheet(QStringLiteral("QWidget#rechargeMemberLine { background: %1; "
                                           "border-radius: 10px; }")
                                .arg(AppTheme::css(AppTheme::pageBackground)));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(12, 10, 12, 10);
        row->addWidget(sheetSymbol(QStringLiteral("person"), 18, AppTheme::mutedText));
        auto* who = sheetLabel(QStringLiteral("%1 · %2").arg(_member->displayName(), _member->phone),
                               15, AppTheme::text, true);
        row->addWidget(who, 1);
        row->addWidget(sheetLabel(QStringLiteral("余额 %1").arg(_member->availableBalance.yuan()),
                                  14, AppTheme::mutedText));
        layout->addWidget(line);
        _phone->hide();
        _name->hide();
    } else {
        layout->addWidget(new FieldLabel(QStringLiteral("会员手机号")));
        _phone->setPlaceholderText(QStringLiteral("新顾客按手机号建档"));
        _phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
        _name->setPlaceholderText(QStringLiteral("称呼（可不填）"));
        layout->addWidget(_phone);
        _phoneOwner = new PhoneOwnerNote;
        layout->addWidget(_phoneOwner);
        layout->addWidget(_name);
        // Editing the phone clears an old message; textEdited fires only on the cashier's own
        // edits, not on text set in code.
        connect(_phone, &QLineEdit::textEdited, this, [this] { _setMessage({}); });
        // Typed, scanned or pasted: whichever way the number arrives, it is looked up.
        connect(_phone, &QLineEdit::textChanged, _phoneOwner, &PhoneOwnerNote::lookUp);
    }

    layout->addWidget(new FieldLabel(QStringLiteral("充值金额")));
    // Spinner and note share the plans' slot; _render shows the spinner while loading and the note
    // when no plans came back.
    _plansSpinner = new BusyIndicator(AppTheme::color(AppTheme::brand), 22);
    layout->addWidget(_plansSpinner, 0, Qt::AlignLeft);
    _plansNote = sheetLabel(QStringLiteral("本店还没有配置充值档位，请直接输入金额"), 13,
                            AppTheme::mutedText);
    _plansNote->setObjectName(QStringLiteral("rechargePlansNote"));
    layout->addWidget(_plansNote);
    _tileArea = new QWidget;
    // The flow layout becomes the tile area's layout; _rebuildTiles adds tiles through
    // _tileArea->layout().
    new FlowLayout(_tileArea, 8);
    layout->addWidget(_tileArea);

    auto* amountRow = new QHBoxLayout;
    amountRow->addWidget(sheetLabel(QStringLiteral("¥ "), 16, AppTheme::text, true));
    _amount = new QLineEdit;
    _amount->setObjectName(QStringLiteral("rechargeAmount"));
    _amount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Digits and dots only; whether the text is an amount is left to Money::fromTyped in
    // _validate.
    _amount->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]*")), _amount));
    _amount->setClearButtonEnabled(true);
    // Clears only when a message is showing, so typing does not re-render on every key.
    connect(_amount, &QLineEdit::textChanged, this, [this] {
        if (!_sale->message().isEmpty()) {
            _setMessage({});
        }
    });
    amountRow->addWidget(_amount, 1);
    layout->addLayout(amountRow);

    layout->addWidget(new FieldLabel(QStringLiteral("收款方式")));
    QList<QPushButton*> chips;
    for (const RechargePayMethod method : kMethods) {
        auto* pill = choiceChip(labelOf(method), QStringLiteral("rechargePill"));
        connect(pill, &QPushButton::clicked, this, [this, method] { _chooseMethod(method); });
        _pills.insert(method, pill);
        chips << pill;
    }
    layout->addLayout(chipGrid(chips));

    // Shown by _render only for the scanner method.
    _code = new QLineEdit;
    _code->setObjectName(QStringLiteral("rechargeCode"));
    _code->setPlaceholderText(QStringLiteral("扫顾客的微信付款码"));
    _code->setInputMethodHints(Qt::ImhDigitsOnly);
    layout->addWidget(_code);

    _errorBox = sheetLabel(QString(), 13, AppTheme::error);
    _errorBox->setObjectName(QStringLiteral("rechargeError"));
    _errorBox->setWordWrap(true);
    _errorBox->setStyleSheet(QStringLiteral("font-size: 13px; color: %1; background: #fef2f2; "
                                            "border-radius: 8px; padding: 8px 10px;")
                                 .arg(AppTheme::css(AppTheme::error)));
    layout->addWidget(_errorBox);
    layout->addStretch(1);
    return body;
}

QWidget* RechargeSheet::_waitingBody() {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new BusyIndicator(AppTheme::color(AppTheme::brand), 24), 0,
                      Qt::AlignHCenter);
    auto* ask = sheetLabel(QStringLiteral("请让顾客扫码付款"), 16, AppTheme::text, true);
    ask->setAlignment(Qt::AlignCenter);
    layout->addWidget(ask);
    _waitingNote = sheetLabel(QString(), 13, AppTheme::mutedText);
    _waitingNote->setObjectName(QStringLiteral("rechargeWaitingNote"));
    _waitingNote->setAlignment(Qt::AlignCenter);
    layout->addWidget(_waitingNote);
    _qr = plainLabel();
    _qr->setObjectName(QStringLiteral("rechargeQr"));
    _qr->setFixedSize(180, 180);
    _qr->setAlignment(Qt::AlignCenter);
    layout->addWidget(_qr, 0, Qt::AlignHCenter);
    _waitingSummary = new QWidget;
    _waitingSummary->setObjectName(QStringLiteral("rechargeSummary"));
    layout->addWidget(_waitingSummary);
    layout->addStretch(1);
    return body;
}

QWidget* RechargeSheet::_doneBody() {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    _doneView = new SuccessView;
    layout->addWidget(_doneView);
    layout->addStretch(1);
    return body;
}

void RechargeSheet::_fillSummary(QWidget* panel) {
    // The old layout is deleted first, since a widget holds one layout and a new QGridLayout on it
    // would not be installed otherwise; the direct children go too, so repeated calls do not pile
    // up rows.
    delete panel->layout();
    for (QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        delete child;
    }
    const std::optional<PosRecharge>& recharge = _sale->record();
    // Before the sale has a record the panel stays empty.
    if (!recharge) {
        return;
    }
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral("QWidget#rechargeSummary { background: %1; "
                                        "border-radius: 10px; }")
                             .arg(AppTheme::css(AppTheme::pageBackground)));
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(14, 10, 14, 10);
    // Each add call moves row on, so the rows follow the calls below; with a bonus the grid holds
    // amount 0, bonus 1, divider 2, total 3 and balance 4.
    int row = 0;
    const auto add = [&](const QString& label, const QString& value, QRgb color, bool bold,
                         int size) {
        grid->addWidget(sheetLabel(label, 14, AppTheme::mutedText, bold), row, 0);
        auto* right = sheetLabel(value, size, color, bold);
        right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(right, row, 1);
        ++row;
    };
    add(QStringLiteral("充值本金"), recharge->amount.display(), AppTheme::text, false, 14);
    // The bonus row appears only for a bonus above zero.
    if (recharge->bonus > Money()) {
        add(QStringLiteral("赠送"), QStringLiteral("+ ") + recharge->bonus.display(),
            AppTheme::error, false, 14);
    }
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::border)));
    // The divider spans both columns.
    grid->addWidget(divider, row++, 0, 1, 2);
    add(QStringLiteral("本次到账合计"), recharge->totalAmount.display(), AppTheme::text, true,
        18);
    add(QStringLiteral("充值后余额"), recharge->balanceAfter.display(), AppTheme::text, false,
        14);
}

QStringList RechargeSheet::summaryTexts() const {
    // In the done phase the figures live in the success view, otherwise in the waiting panel.
    return labelTexts(phase() == Phase::done ? _doneView->rowsPanel() : _waitingSummary);
}

QStringList RechargeSheet::doneTexts() const {
    return labelTexts(_doneFrame);
}

QCoro::Task<> RechargeSheet::_loadPlans() {
    // The guard and the repository copy let the plans call outlive the sheet; stillOpen decides
    // whether anything may be touched afterwards.
    QPointer<RechargeSheet> self(this);
    PosRechargeRepository repository = _repository;
    std::optional<RechargePlans> plans;
    QString failure;
    try {
        plans = co_await repository.plans();
    } catch (const ApiException& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!stillOpen(self)) {
        co_return;
    }
    _plansLoading = false;
    _plans = plans;
    // A failure leaves _plans empty and shows its text through the sale's message, while the free
    // amount field stays usable without the min and max checks.
    if (!failure.isEmpty()) {
        _sale->setMessage(failure);
    }
    // Rendering after the rebuild hides the spinner and shows the note when no plans came back or
    // the list is empty.
    _rebuildTiles();
    _render();
}

void RechargeSheet::_rebuildTiles() {
    // deleteLater defers the deletion to the event loop; hiding takes each old tile off the screen
    // at once.
    for (QPushButton* tile : _tiles) {
        tile->hide();
        tile->deleteLater();
    }
    _tiles.clear();
    if (!_plans) {
        return;
    }
    for (int i = 0; i < _plans->plans.size(); ++i) {
        const RechargePlan& plan = _plans->plans.at(i);
        auto* tile = new QPushButton;
        tile->setObjectName(QStringLiteral("rechargePlan"));
        tile->setCheckable(true);
        // Checkable without auto-exclusivity: _render sets each tile's checked state from
        // _chosenPlan, so at most one tile is checked.
        tile->setAutoExclusive(false);
        tile->setFixedWidth(104);
        tile->setMinimumHeight(72);
        tile->setStyleSheet(choiceChipStyle(QStringLiteral("rechargePlan")));
        auto* texts = new QVBoxLayout(tile);
        texts->setContentsMargins(8, 6, 8, 6);
        texts->setSpacing(2);
        texts->addWidget(inert(sheetLabel(plan.amount.display(), 16, AppTheme::text, true)));
        if (plan.bonus > Money()) {
            texts->addWidget(inert(sheetLabel(QStringLiteral("送 ") + plan.bonus.display(), 12,
                                              AppTheme::error)));
        }
        if (!plan.title.isEmpty()) {
            auto* title = inert(sheetLabel(plan.title, 12, AppTheme::mutedText));
            // The tile is 104 px wide with 8 px side margins, leaving 88 px, so a longer title is
            // cut with an ellipsis to fit.
            title->setText(title->fontMetrics().elidedText(plan.title, Qt::ElideRight, 88));
            texts->addWidget(title);
        }
        // The index is captured, so a tap names the plan by its position in _plans.
        connect(tile, &QPushButton::clicked, this, [this, i] { _tapPlan(i); });
        _tileArea->layout()->addWidget(tile);
        _tiles << tile;
    }
}

void RechargeSheet::_tapPlan(int index) {
    // While the sale holds the form a tap changes nothing; rendering undoes the checked state the
    // click toggled.
    if (_sale->isFormHeld()) {
        _render();
        return;
    }
    // Tapping the chosen tile again deselects it, which reopens the amount field; choosing a plan
    // clears any typed amount.
    if (_chosenPlan == index) {
        _chosenPlan.reset();
    } else {
        _chosenPlan = index;
        _amount->clear();
        _sale->setMessage({});
    }
    _render();
}

void RechargeSheet::_chooseMethod(RechargePayMethod method) {
    if (_sale->isFormHeld()) {
        _render();
        return;
    }
    _method = method;
    _sale->setMessage({});
    _render();
    // The scanner method needs the payment code, so focus goes to its field for the scanner's
    // input.
    if (method == RechargePayMethod::wechatScan) {
        _code->setFocus();
    }
}

void RechargeSheet::_setMessage(const QString& message) {
    _sale->setMessage(message);
    _render();
}

std::optional<QString> RechargeSheet::_validate() const {
    // With a plan chosen the plan sets the amount, so only a typed amount is checked.
    if (!_chosenPlan) {
        const QString text = _amount->text().trimmed();
        if (text.isEmpty()) {
            return QStringLiteral("请选择档位或输入充值金额");
        }
        const std::optional<Money> amount = Money::fromTyped(text);
        if (!amount) {
            return QStringLiteral("请输入正确的金额");
        }
        if (*amount <= Money()) {
            return QStringLiteral("充值金额要大于 0");
        }
        // The limits apply only once plans have loaded; e.g. with a minimum of 50, typing 30 asks
        // for at least 50.
        if (_plans && *amount < _plans->freeAmount.min) {
            return QStringLiteral("最低充值 %1 元").arg(_plans->freeAmount.min.yuan());
        }
        if (_plans && *amount > _plans->freeAmount.max) {
            return QStringLiteral("单笔最高充值 %1 元").arg(_plans->freeAmount.max.yuan());
        }
    }
    // A new customer needs a phone to be filed under; the name may stay empty.
    if (!_member && _phone->text().trimmed().isEmpty()) {
        return QStringLiteral("请填写会员手机号");
    }
    if (_method == RechargePayMethod::wechatScan && _code->text().trimmed().isEmpty()) {
        return QStringLiteral("请扫顾客的微信付款码");
    }
    return std::nullopt;
}

SaleCustomer RechargeSheet::_customer() const {
    if (_member) {
        // A known member goes by id and stored phone; a new customer by the typed phone alone.
        return SaleCustomer{_member->id, _member->phone};
    }
    return SaleCustomer{std::nullopt, _phone->text().trimmed()};
}

void RechargeSheet::_leave() {
    // The sale decides whether the sheet may close now and calls the closure when it may.
    _sale->leave(this, [this] { OverlayHost::dismiss(this); });
}

RechargeOrder RechargeSheet::_order() const {
    RechargeOrder order;
    order.payMethod = codeOf(_method);
    // A plan is sent by its id and no amount; otherwise the typed amount is sent, already checked
    // by _validate, so the zero fallback is not reached from _submit.
    if (_chosenPlan && _plans) {
        order.planId = _plans->plans.at(*_chosenPlan).id;
    } else {
        order.amount = Money::fromTyped(_amount->text().trimmed()).value_or(Money());
    }
    // For a member the id stands for the customer; phone and name go only with a new customer.
    if (_member) {
        order.memberId = _member->id;
    } else {
        order.phone = _phone->text().trimmed();
        order.name = _name->text().trimmed();
    }
    if (_method == RechargePayMethod::wechatScan) {
        order.authCode = _code->text().trimmed();
    }
    return order;
}

void RechargeSheet::_submit() {
    if (isLocked()) {
        // The same request as it was sent, whatever the form shows.
        _sale->checkAgain();
        return;
    }
    // While the sale holds the form a second tap sends nothing.
    if (_sale->isFormHeld()) {
        return;
    }
    if (const std::optional<QString> problem = _validate()) {
        _setMessage(*problem);
        return;
    }
    _sale->submit(this, _order(), _customer());
}

void RechargeSheet::_tick() {
    // The cashier's received button asks the sale for an immediate status check.
    _sale->pollNow();
}

void RechargeSheet::_giveUp() {
    // Cancels the payment through the sale; _render shows the cancelling state on the waiting
    // buttons.
    _sale->giveUp();
}

void RechargeSheet::_sync() {
    const Phase now = phase();
    const std::optional<PosRecharge>& recharge = _sale->record();
    if (now == Phase::waiting) {
        // Entering the waiting phase drops the scanned code, so a later retry must scan again.
        if (_shown != Phase::waiting) {
            _code->clear();
        }
        // The whole view shows the fresher figures, not only the amount in the title.
        _fillSummary(_waitingSummary);
    } else if (now == Phase::done && _shown != Phase::done && recharge) {
        // The success view is filled once, when the done phase is first reached with a record.
        QList<SuccessRow> rows;
        rows << SuccessRow{QStringLiteral("充值本金"), recharge->amount.display()};
        if (recharge->bonus > Money()) {
            rows << SuccessRow{QStringLiteral("赠送"), QStringLiteral("+ ") + recharge->bonus.display(),
                               AppTheme::error};
        }
        rows << SuccessRow{QStringLiteral("本次到账合计"), recharge->totalAmount.display(),
                           AppTheme::text, true, true};
        rows << SuccessRow{QStringLiteral("充值后余额"), recharge->balanceAfter.display()};
        _doneView->setContent(QStringLiteral("%1 余额已充值").arg(recharge->userName), rows);
    }
    // Remembering the phase shown lets the next sync tell an entry into a phase from a repeat.
    _shown = now;
    _render();
}

void RechargeSheet::_render() {
    const Phase now = phase();
    const bool submitting = _sale->isSending();
    // Relies on the stack order set in the constructor.
    _frames->setCurrentIndex(static_cast<int>(now));
    // A payment under way, awaited or of unknown outcome may not be walked away from by a
    // tap outside.
    const bool locked = isLocked();
    OverlayHost::setDismissible(this, now != Phase::waiting && !submitting && !locked);

    _plansSpinner->setVisible(_plansLoading);
    _plansNote->setVisible(!_plansLoading && (!_plans || _plans->isEmpty()));
    for (int i = 0; i < _tiles.size(); ++i) {
        _tiles.at(i)->setChecked(_chosenPlan == i);
        _tiles.at(i)->setEnabled(!locked);
    }
    _phone->setEnabled(!locked);
    _name->setEnabled(!locked);
    // A chosen plan sets the amount, so the field is disabled and its clear button removed.
    _amount->setEnabled(!_chosenPlan && !locked);
    _amount->setClearButtonEnabled(!_chosenPlan);
    if (_chosenPlan) {
        _amount->setPlaceholderText(QStringLiteral("已选档位，金额以档位为准"));
    } else if (!_plans) {
        _amount->setPlaceholderText(QStringLiteral("输入充值金额"));
    } else {
        _amount->setPlaceholderText(QStringLiteral("自由输入 %1 ~ %2")
                                        .arg(_plans->freeAmount.min.display(),
                                             _plans->freeAmount.max.display()));
    }
    for (const RechargePayMethod method : kMethods) {
        _pills.value(method)->setChecked(method == _method);
        _pills.value(method)->setEnabled(!submitting && !locked);
    }
    // The code field appears only for the scanner method and is disabled while a request is in
    // flight or the form is locked.
    _code->setVisible(_method == RechargePayMethod::wechatScan);
    _code->setEnabled(!submitting && !locked);
    _errorBox->setText(message());
    _errorBox->setVisible(!message().isEmpty());
    // The sale supplies the button texts, which change with its state; the form's default label is
    // passed in.
    _formFrame->primaryButton()->setText(_sale->primaryText(QStringLiteral("确认收款")));
    _formFrame->secondaryButton()->setText(_sale->secondaryText());

    const std::optional<PosRecharge>& recharge = _sale->record();
    // The waiting frame is updated only once the sale has a record.
    if (now == Phase::waiting && recharge) {
        _waitingFrame->setTrailing(QStringLiteral("待收 ¥%1").arg(recharge->amountLabel()));
        // What the service answered decides what the customer sees, not the pill.
        const auto picture = decodeQrPicture(recharge->qrImage);
        _waitingNote->setText(picture ? QStringLiteral("顾客扫上方收款码付款，到账后自动入账")
                                      : QStringLiteral("顾客输入密码后自动入账"));
        _qr->setVisible(picture.has_value());
        if (picture) {
            // Scaled to the label's fixed 180 px square, keeping the aspect ratio.
            _qr->setPixmap(QPixmap::fromImage(
                picture->scaled(180, 180, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        }
        // While a cancel is in flight both waiting buttons are disabled and the secondary one says
        // so.
        const bool cancelling = _sale->isCancelling();
        _waitingFrame->primaryButton()->setEnabled(!cancelling);
        _waitingFrame->secondaryButton()->setEnabled(!cancelling);
        _waitingFrame->secondaryButton()->setText(cancelling ? QStringLiteral("撤销中…")
                                                              : QStringLiteral("放弃这笔"));
    }
}

QCoro::Task<bool> showRechargeSheet(QWidget* context, ApiClient& api,
                                    std::optional<Member> member,
                                    CollectionPollerOptions options) {
    OverlayHost* host = OverlayHost::of(context);
    // Without an overlay host there is nowhere to show the sheet, which reads as no recharge.
    if (!host) {
        co_return false;
    }
    auto* sheet = new RechargeSheet(std::move(member), PosRechargeRepository(api), options);
    // The lookup, payable sales and records opener are set before presenting; the records sheet
    // opens over whichever window the sheet passes.
    sheet->setMemberLookup(PhoneOwnerNote::searchIn(api));
    sheet->setPayableSales(&PayableSales::of(api));
    sheet->setRecordsOpener([&api](QWidget* window) { showPayRecordsSheet(window, api); });
    OverlayOptions overlay;
    overlay.kind = OverlayKind::Sheet;
    // Truncated to whole pixels.
    overlay.height = static_cast<int>(host->height() * kHeightShare);
    const std::optional<std::any> result = co_await host->present(sheet, overlay);
    // Only a bool true counts; a dismissal or a result of another type reads as false.
    co_return result && result->type() == typeid(bool) && std::any_cast<bool>(*result);
}
