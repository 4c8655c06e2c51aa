/*
 * Runs the member-card sale sheet, used both to open a new card and to renew a known member's. The
 * sheet holds three pages (form, waiting, done), and a StoredValueSale child does the submitting,
 * polling and cancelling. Every time the sale changes, `_sync` fills the done page on entering
 * that phase and then `_render` redraws everything from the sale's state, the chosen level and the
 * chosen method. Levels are fetched asynchronously once the sheet is built, and the level tiles
 * are rebuilt when they arrive. `showMemberCardSheet` presents the sheet and reports true only
 * when the sale finished and the cashier pressed Done.
 */
#include "features/members/member_card_sheet.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/busy_indicator.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "data/qr_picture.h"
#include "features/common/sheet_frame.h"
#include "features/common/sheet_parts.h"
#include "features/common/collection_texts.h"
#include "features/payments/pay_records_sheet.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <array>

namespace {

// The order here sets the order of the payment pills and the search order of `_labelOf`; `_render`
// looks up a pill for every entry, so each method listed must get one in `_formPage`.
constexpr std::array kMethods{CardPayMethod::cash, CardPayMethod::wechatQr,
                              CardPayMethod::wechatScan, CardPayMethod::alipay,
                              CardPayMethod::moneybag};

// Share of the host's height given to the sheet: a host 800 px tall gets a 720 px sheet.
constexpr double kHeightShare = 0.9;

// Labels laid inside a tile button let clicks pass through to the button, so pressing the text
// still selects the level.
QLabel* inert(QLabel* label) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// The repository is copied into the call's frame: the call may outlive the sheet.
QCoro::Task<PosMemberCard> createCard(PosMemberCardRepository repository, MemberCardOrder order,
                                      QByteArray key) {
    // The request is started from the frame's own repository copy and awaited there, so it keeps
    // running even if the lambda that called this function is gone.
    QCoro::Task<PosMemberCard> call = repository.create(std::move(order), std::move(key));
    co_return co_await std::move(call);
}

}  // namespace

// Wires the three service calls into a sale. Each lambda holds its own repository copy. Status and
// cancel address the payment by the card's `payRecordId`, and each cancel carries a fresh
// idempotency key, while create takes the key the sale passes in.
StoredValueSale<MemberCardOrder, PosMemberCard>* newMemberCardSale(
    PosMemberCardRepository repository, CollectionPollerOptions options, QObject* parent) {
    StoredValueSale<MemberCardOrder, PosMemberCard>::Calls calls;
    // Goes through `createCard` so that the repository is copied into that coroutine's frame for
    // the whole await.
    calls.create = [repository](MemberCardOrder order, QByteArray key) {
        return createCard(repository, std::move(order), std::move(key));
    };
    calls.status = [repository](PosMemberCard card) mutable -> QCoro::Task<PosMemberCard> {
        co_return co_await repository.status(card.payRecordId);
    };
    calls.cancel = [repository](PosMemberCard card) mutable -> QCoro::Task<PosMemberCard> {
        co_return co_await repository.cancel(card.payRecordId, ApiClient::newIdempotencyKey());
    };
    // Texts the sale shows when the payment ends failed or runs out of time; they are handed over
    // by move with the calls.
    SaleEndTexts texts;
    texts.failed = QStringLiteral("顾客未完成付款，这笔已关闭，请重试");
    texts.timedOut = QStringLiteral("顾客长时间未付款，这笔已超时。可换一种收款方式重办。");
    return new StoredValueSale<MemberCardOrder, PosMemberCard>(
        StoredValueKind::memberCard, std::move(calls), std::move(texts), options, parent);
}

// The build order matters. The sale is created first because `_render` reads it. The pages must
// exist before the member's phone and name are copied into them. `_render` needs every widget in
// place. `_loadLevels` comes last; its task is not awaited and finishes on its own.
MemberCardSheet::MemberCardSheet(std::optional<Member> member, PosMemberCardRepository repository,
                                 CollectionPollerOptions options, QWidget* parent)
    : SheetWidget(parent), _member(std::move(member)), _repository(repository) {
    setObjectName(QStringLiteral("memberCardSheet"));
    _sale = newMemberCardSale(repository, options, this);
    connect(_sale, &StoredValueSession::changed, this, &MemberCardSheet::_sync);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(14);
    auto* titleRow = new QHBoxLayout;
    _titleIcon = sheetSymbol(QStringLiteral("member_card"), 22, AppTheme::brand);
    _titleIcon->setObjectName(QStringLiteral("memberCardIcon"));
    _title = sheetLabel(QString(), 20, AppTheme::text, true);
    _title->setObjectName(QStringLiteral("memberCardTitle"));
    _price = sheetLabel(QString(), 18, AppTheme::error, true);
    _price->setObjectName(QStringLiteral("memberCardPrice"));
    titleRow->addWidget(_titleIcon);
    titleRow->addWidget(_title);
    titleRow->addStretch(1);
    titleRow->addWidget(_price);
    layout->addLayout(titleRow);

    // Pages are added in the same order as the Phase values, because `_render` selects a page by
    // casting the phase to an index.
    _pages = new QStackedWidget;
    _pages->addWidget(_formPage());
    _pages->addWidget(_waitingPage());
    _pages->addWidget(_donePage());
    layout->addWidget(_pages, 1);

    // For a renewal, the hidden fields are filled with the member's data so they match what the
    // sale sends.
    if (_member) {
        _phone->setText(_member->phone);
        _name->setText(_member->displayName());
    }
    _render();
    _loadLevels();
}

// Maps a method to the code sent as the order's `payMethod`; a value outside the enum yields an
// empty string.
QString MemberCardSheet::codeOf(CardPayMethod method) {
    switch (method) {
    case CardPayMethod::cash:
        return QStringLiteral("cash");
    case CardPayMethod::wechatQr:
        return QStringLiteral("wxpay_native");
    case CardPayMethod::wechatScan:
        return QStringLiteral("wxpay_codepay");
    case CardPayMethod::alipay:
        return QStringLiteral("alipay");
    case CardPayMethod::moneybag:
        return QStringLiteral("moneybag");
    }
    return {};
}

// Cashier-facing name of each method, used for the pills and on the done page.
QString MemberCardSheet::labelOf(CardPayMethod method) {
    switch (method) {
    case CardPayMethod::cash:
        return QStringLiteral("现金");
    case CardPayMethod::wechatQr:
        return QStringLiteral("微信（顾客扫）");
    case CardPayMethod::wechatScan:
        return QStringLiteral("微信（扫码枪）");
    case CardPayMethod::alipay:
        return QStringLiteral("支付宝");
    case CardPayMethod::moneybag:
        return QStringLiteral("会员余额");
    }
    return {};
}

// Reverse lookup for the done page: a code from the service that matches a known method shows its
// label, and any other code is shown unchanged.
QString MemberCardSheet::_labelOf(const QString& code) {
    for (const CardPayMethod method : kMethods) {
        if (codeOf(method) == code) {
            return labelOf(method);
        }
    }
    return code;
}

// Builds the form and assigns most of the widgets `_render` later reads. The member banner appears
// only for a renewal.
QWidget* MemberCardSheet::_formPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    if (_member) {
        auto* banner = sheetCard(QStringLiteral("renewalBanner"), AppTheme::border);
        auto* bannerLayout = new QHBoxLayout(banner);
        bannerLayout->addWidget(sheetSymbol(QStringLiteral("person"), 18, AppTheme::mutedText));
        auto* texts = new QVBoxLayout;
        texts->addWidget(sheetLabel(_member->displayName(), 15, AppTheme::text, true));
        // Only the parts the member has are shown: a member with a phone and a level but no end
        // date gets two parts joined by " · ".
        QStringList parts;
        if (!_member->phone.isEmpty()) {
            parts << _member->phone;
        }
        if (!_member->mallMemberLevelName.isEmpty()) {
            parts << QStringLiteral("当前 %1").arg(_member->levelLabel());
        }
        if (!_member->mallMemberEndAt.isEmpty()) {
            parts << QStringLiteral("到 %1").arg(_member->expiryDate());
        }
        texts->addWidget(sheetLabel(parts.join(QStringLiteral(" · ")), 13, AppTheme::mutedText));
        bannerLayout->addLayout(texts, 1);
        layout->addWidget(banner);
    }

    layout->addWidget(new FieldLabel(QStringLiteral("选择卡等级")));
    // Visible until the level request returns, whether it succeeded or failed.
    _levelsSpinner = new BusyIndicator(AppTheme::color(AppTheme::brand), 22);
    layout->addWidget(_levelsSpinner, 0, Qt::AlignLeft);
    _levelsNote = sheetLabel(QString(), 13, AppTheme::mutedText);
    _levelsNote->setObjectName(QStringLiteral("memberCardLevelsNote"));
    _levelsNote->setWordWrap(true);
    layout->addWidget(_levelsNote);
    _tileBox = new QVBoxLayout;
    _tileBox->setSpacing(8);
    layout->addLayout(_tileBox);

    // Kept for a renewal too: they hold what the sale sends, and stay out of sight.
    _phone = new QLineEdit;
    _phone->setObjectName(QStringLiteral("memberCardPhone"));
    _phone->setPlaceholderText(QStringLiteral("顾客手机号，老顾客填原号即可续卡"));
    _phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    // Accepts digits only, of any length, including none; `_order` rejects an empty phone for a
    // new member.
    _phone->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), _phone));
    _name = new QLineEdit;
    _name->setObjectName(QStringLiteral("memberCardName"));
    _name->setPlaceholderText(QStringLiteral("方便下次认人"));
    auto* phoneLabel = new FieldLabel(QStringLiteral("会员手机号"));
    auto* nameLabel = new FieldLabel(QStringLiteral("姓名（可留空）"));
    // These four widgets show only when there is no member. For a renewal they stay hidden but
    // still exist, because `_render` enables and disables them.
    for (QWidget* widget : {static_cast<QWidget*>(phoneLabel), static_cast<QWidget*>(_phone),
                            static_cast<QWidget*>(nameLabel), static_cast<QWidget*>(_name)}) {
        layout->addWidget(widget);
        widget->setVisible(!_member);
    }
    // Editing the phone clears any error left from a previous submit.
    connect(_phone, &QLineEdit::textEdited, this, [this] { _setMessage({}); });

    layout->addWidget(new FieldLabel(QStringLiteral("收款方式")));
    QList<QPushButton*> chips;
    // Each method captures its own value for the click, and its pill is stored in `_pills` under
    // that method for `_render`.
    for (const CardPayMethod method : kMethods) {
        auto* pill = choiceChip(labelOf(method), QStringLiteral("memberCardPill"));
        connect(pill, &QPushButton::clicked, this, [this, method] { _chooseMethod(method); });
        _pills.insert(method, pill);
        chips << pill;
    }
    layout->addLayout(chipGrid(chips));

    // Shown only for the scanner method. A scan that ends with Enter triggers `returnPressed` and
    // submits without a tap.
    _code = new QLineEdit;
    _code->setObjectName(QStringLiteral("memberCardCode"));
    _code->setPlaceholderText(QStringLiteral("扫顾客微信付款码（扫码枪扫完自动提交）"));
    _code->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(_code, &QLineEdit::returnPressed, this, [this] { _submit(); });
    layout->addWidget(_code);

    _balanceHint = sheetLabel(QString(), 13, AppTheme::mutedText);
    _balanceHint->setObjectName(QStringLiteral("memberCardBalanceHint"));
    _balanceHint->setWordWrap(true);
    layout->addWidget(_balanceHint);
    _messageLabel = sheetLabel(QString(), 13, AppTheme::error);
    _messageLabel->setObjectName(QStringLiteral("memberCardMessage"));
    _messageLabel->setWordWrap(true);
    layout->addWidget(_messageLabel);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    _cancel = new QPushButton(QStringLiteral("取消"));
    _cancel->setObjectName(QStringLiteral("memberCardCancel"));
    _cancel->setProperty("role", QStringLiteral("secondary"));
    _cancel->setMinimumHeight(50);
    // Cancel goes through the sale, which decides whether the sheet may close.
    connect(_cancel, &QPushButton::clicked, this, &MemberCardSheet::_leave);
    _main = new QPushButton;
    _main->setObjectName(QStringLiteral("memberCardSubmit"));
    _main->setProperty("role", QStringLiteral("primary"));
    _main->setMinimumHeight(50);
    connect(_main, &QPushButton::clicked, this, [this] { _submit(); });
    buttons->addWidget(_cancel, 1);
    buttons->addWidget(_main, 2);
    layout->addLayout(buttons);
    return page;
}

// Builds the waiting page. `_block` shows either a QR picture, a link text or a phone icon,
// depending on what `_render` finds in the record. Closing from here keeps the payment open on the
// service.
QWidget* MemberCardSheet::_waitingPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    _block = plainLabel();
    _block->setObjectName(QStringLiteral("memberCardWaitingBlock"));
    _block->setAlignment(Qt::AlignCenter);
    _block->setWordWrap(true);
    _block->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _block->setStyleSheet(QStringLiteral("background: white; border: 1px solid %1; "
                                         "border-radius: 12px;")
                              .arg(AppTheme::css(AppTheme::border)));
    layout->addWidget(_block, 0, Qt::AlignHCenter);
    auto* noteRow = new QHBoxLayout;
    noteRow->addStretch(1);
    noteRow->addWidget(new BusyIndicator(AppTheme::color(AppTheme::brand), 18));
    _waitingNote = sheetLabel(QString(), 14, AppTheme::text);
    noteRow->addWidget(_waitingNote);
    noteRow->addStretch(1);
    layout->addLayout(noteRow);
    _waitingMessage = sheetLabel(QString(), 13, AppTheme::error);
    _waitingMessage->setObjectName(QStringLiteral("memberCardWaitingMessage"));
    _waitingMessage->setWordWrap(true);
    layout->addWidget(_waitingMessage);
    layout->addStretch(1);
    _closeWaitingButton = new QPushButton(QStringLiteral("关闭（保留这笔待收）"));
    _closeWaitingButton->setObjectName(QStringLiteral("memberCardCloseWaiting"));
    _closeWaitingButton->setProperty("role", QStringLiteral("secondary"));
    _closeWaitingButton->setMinimumHeight(50);
    connect(_closeWaitingButton, &QPushButton::clicked, this, &MemberCardSheet::_closeWaiting);
    layout->addWidget(_closeWaitingButton);
    return page;
}

// Done is the only button in this file that finishes the overlay with true, which
// `showMemberCardSheet` returns to its caller.
QWidget* MemberCardSheet::_donePage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    _doneView = new SuccessView;
    layout->addWidget(_doneView);
    layout->addStretch(1);
    _done = new QPushButton(QStringLiteral("完成"));
    _done->setObjectName(QStringLiteral("memberCardDone"));
    _done->setProperty("role", QStringLiteral("primary"));
    _done->setMinimumHeight(50);
    connect(_done, &QPushButton::clicked, this, [this] { OverlayHost::finish(this, true); });
    layout->addWidget(_done);
    return page;
}

// Texts of the labels on the done page's rows panel, in the order `labelTexts` gathers them.
QStringList MemberCardSheet::doneTexts() const {
    return labelTexts(_doneView->rowsPanel());
}

// Returns null for -1 and for any index outside the list, such as a stale 0 after the levels came
// back empty.
const MallMemberLevel* MemberCardSheet::_chosenLevel() const {
    return _chosen >= 0 && _chosen < _levels.size() ? &_levels.at(_chosen) : nullptr;
}

// Uses a local repository copy and a guarded self pointer, so the await does not depend on the
// sheet. Work stops if the sheet was closed meanwhile. `_levelsLoaded` is set on both outcomes so
// the spinner always hides. On success the first level is preselected, or none (-1) for an empty
// list; on failure the error text becomes the form message.
QCoro::Task<> MemberCardSheet::_loadLevels() {
    QPointer<MemberCardSheet> self(this);
    PosMemberCardRepository repository = _repository;
    QList<MallMemberLevel> levels;
    QString failure;
    try {
        levels = co_await repository.levels();
    } catch (const ApiException& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!stillOpen(self)) {
        co_return;
    }
    _levelsLoaded = true;
    if (!failure.isEmpty()) {
        _setMessage(QStringLiteral("会员等级加载失败：%1").arg(failure));
    } else {
        _levels = levels;
        _chosen = _levels.isEmpty() ? -1 : 0;
    }
    _rebuildTiles();
    _render();
}

// Old tiles are hidden at once so they vanish from view, and are deleted later by the event loop.
// Each new tile captures its own index for the click.
void MemberCardSheet::_rebuildTiles() {
    for (QPushButton* tile : _tiles) {
        tile->hide();
        tile->deleteLater();
    }
    _tiles.clear();
    const QString name = QStringLiteral("memberCardLevel");
    for (int i = 0; i < _levels.size(); ++i) {
        const MallMemberLevel& level = _levels.at(i);
        auto* tile = new QPushButton;
        tile->setObjectName(name);
        tile->setCheckable(true);
        // Tiles are not auto-exclusive: `_render` sets the checked state of every tile from
        // `_chosen`.
        tile->setAutoExclusive(false);
        tile->setStyleSheet(choiceChipStyle(name));
        auto* row = new QHBoxLayout(tile);
        row->setContentsMargins(14, 8, 14, 8);
        auto* texts = new QVBoxLayout;
        texts->addWidget(inert(sheetLabel(level.name, 15, AppTheme::text, true)));
        texts->addWidget(inert(sheetLabel(
            QStringLiteral("有效期 %1").arg(level.expiryLabel()), 12, AppTheme::mutedText)));
        row->addLayout(texts, 1);
        row->addWidget(inert(sheetLabel(QStringLiteral("¥%1").arg(level.priceLabel()), 16,
                                        AppTheme::brand, true)));
        auto* tick = inert(sheetSymbol(QStringLiteral("check_circle"), 16, AppTheme::brand));
        tick->setObjectName(QStringLiteral("memberCardLevelTick"));
        row->addWidget(tick);
        tile->setMinimumHeight(58);
        // A click toggles the tile by itself. Because `_chooseLevel` always ends in `_render`, a
        // refused click or a click on the chosen tile is put back to match `_chosen`.
        connect(tile, &QPushButton::clicked, this, [this, i] { _chooseLevel(i); });
        _tileBox->addWidget(tile);
        _tiles << tile;
    }
}

// Refused for an index out of range and while the sale holds the form, leaving the current choice
// as it was.
void MemberCardSheet::_chooseLevel(int index) {
    if (index < 0 || index >= _levels.size() || _sale->isFormHeld()) {
        _render();
        return;
    }
    _chosen = index;
    _render();
}

void MemberCardSheet::_chooseMethod(CardPayMethod method) {
    // The way of paying is part of what is being submitted: it holds still meanwhile.
    if (_sale->isFormHeld()) {
        _render();
        return;
    }
    _method = method;
    _sale->setMessage({});
    _render();
    // Puts focus in the code field so the scanner's input lands there.
    if (method == CardPayMethod::wechatScan) {
        _code->setFocus();
    }
}

// The message lives in the sale, so both the form and the waiting page read the same text.
void MemberCardSheet::_setMessage(const QString& message) {
    _sale->setMessage(message);
    _render();
}

// A renewal sends the member's id and phone; a new card sends no id and the typed phone, trimmed.
SaleCustomer MemberCardSheet::_customer() const {
    if (_member) {
        return SaleCustomer{_member->id, _member->phone};
    }
    return SaleCustomer{std::nullopt, _phone->text().trimmed()};
}

// The sale decides whether the sheet may go. Only when it calls back does the overlay finish with
// false.
void MemberCardSheet::_leave() {
    _sale->leave(this, [this] { OverlayHost::finish(this, false); });
}

// Checks run in order (level, then phone for a new member, then payment code for the scanner). The
// first failure sets the message and yields nothing. A renewal sends `memberId`, a new card sends
// phone and name, and only the scanner method adds `authCode`.
std::optional<MemberCardOrder> MemberCardSheet::_order() {
    const MallMemberLevel* level = _chosenLevel();
    if (!level) {
        _setMessage(QStringLiteral("请先选择会员卡等级"));
        return std::nullopt;
    }
    if (!_member && _phone->text().trimmed().isEmpty()) {
        _setMessage(QStringLiteral("请填写会员手机号"));
        return std::nullopt;
    }
    if (_method == CardPayMethod::wechatScan && _code->text().trimmed().isEmpty()) {
        _setMessage(QStringLiteral("请扫顾客的微信付款码"));
        return std::nullopt;
    }
    MemberCardOrder order;
    order.levelId = level->id;
    order.payMethod = codeOf(_method);
    if (_member) {
        order.memberId = _member->id;
    } else {
        order.phone = _phone->text().trimmed();
        order.name = _name->text().trimmed();
    }
    if (_method == CardPayMethod::wechatScan) {
        order.authCode = _code->text().trimmed();
    }
    return order;
}

// Three cases: when locked, the sale checks the request again; while the form is held the call
// does nothing; otherwise a valid order is submitted with the customer.
void MemberCardSheet::_submit() {
    if (isLocked()) {
        // The same request as it was sent, whatever the form shows.
        _sale->checkAgain();
        return;
    }
    if (_sale->isFormHeld()) {
        return;
    }
    if (std::optional<MemberCardOrder> order = _order()) {
        _sale->submit(this, std::move(*order), _customer());
    }
}

// The sale stops waiting but leaves the payment open. The toast shows only when a host is found,
// and the sheet finishes with false either way.
void MemberCardSheet::_closeWaiting() {
    _sale->leaveOpen();
    const QString note =
        QStringLiteral("这笔收款还没到账，已保留在收款记录里。顾客稍后付款仍会计入。");
    if (OverlayHost* host = OverlayHost::of(this)) {
        host->showToast(note);
    }
    OverlayHost::finish(this, false);
}

// Acts only when the phase changes, tracked through `_shown`. Entering waiting clears the scanned
// payment code. Entering done with a record fills the success rows once. `_shown` is updated
// before redrawing.
void MemberCardSheet::_sync() {
    const Phase now = phase();
    const std::optional<PosMemberCard>& card = _sale->record();
    if (now == Phase::waiting && _shown != Phase::waiting) {
        _code->clear();
    } else if (now == Phase::done && _shown != Phase::done && card) {
        QList<SuccessRow> rows;
        rows << SuccessRow{QStringLiteral("会员"), card->userName};
        if (!card->phone.isEmpty()) {
            rows << SuccessRow{QStringLiteral("手机号"), card->phone};
        }
        rows << SuccessRow{QStringLiteral("卡等级"), card->levelName};
        // An empty end date from the service is shown as "已生效" rather than a blank row.
        rows << SuccessRow{QStringLiteral("有效期至"), card->memberEndAt.isEmpty()
                                                           ? QStringLiteral("已生效")
                                                           : card->memberEndAt};
        rows << SuccessRow{QStringLiteral("收款方式"), _labelOf(card->payMethod)};
        rows << SuccessRow{QStringLiteral("实收"), card->amount.display(), AppTheme::text, true,
                           true};
        _doneView->setContent(isRenewal() ? QStringLiteral("%1 会员已续费").arg(card->userName)
                                          : QStringLiteral("%1 会员卡已开通").arg(card->userName),
                              rows);
    }
    _shown = now;
    _render();
}

// Rebuilds every visible state from the sale, the phase, the chosen level and the chosen method,
// so it can be called after any change.
void MemberCardSheet::_render() {
    const MallMemberLevel* level = _chosenLevel();
    const Phase now = phase();
    const bool submitting = _sale->isSending();
    const QString& message = _sale->message();
    const std::optional<PosMemberCard>& card = _sale->record();
    _title->setText(now == Phase::done
                        ? QStringLiteral("办卡成功")
                        : (isRenewal() ? QStringLiteral("会员续费") : QStringLiteral("办会员卡")));
    // After the form, the amount on the record wins; on the form, the chosen level's price is
    // shown; with neither, the price is blank.
    if (card && now != Phase::form) {
        _price->setText(card->amount.display());
    } else if (level) {
        _price->setText(QStringLiteral("¥%1").arg(level->priceLabel()));
    } else {
        _price->clear();
    }
    _pages->setCurrentIndex(static_cast<int>(now));

    _levelsSpinner->setVisible(!_levelsLoaded);
    // The "no levels" note needs the load finished, an empty list and no message, so a failed load
    // shows its error instead of this note.
    const bool noLevels = _levelsLoaded && _levels.isEmpty() && message.isEmpty();
    _levelsNote->setText(
        QStringLiteral("本店没有在售的会员卡等级，请先在商家后台配置"));
    _levelsNote->setVisible(noLevels);
    const bool locked = isLocked();
    for (int i = 0; i < _tiles.size(); ++i) {
        _tiles.at(i)->setChecked(i == _chosen);
        _tiles.at(i)->setEnabled(!locked);
        if (auto* tick = _tiles.at(i)->findChild<QLabel*>(QStringLiteral("memberCardLevelTick"))) {
            tick->setVisible(i == _chosen);
        }
    }
    // Pills stay shown but are disabled while a request is sending or the sale is locked.
    for (const CardPayMethod method : kMethods) {
        _pills.value(method)->setChecked(method == _method);
        _pills.value(method)->setEnabled(!submitting && !locked);
    }
    _code->setVisible(_method == CardPayMethod::wechatScan);
    _code->setEnabled(!submitting && !locked);
    _phone->setEnabled(!locked);
    _name->setEnabled(!locked);

    _balanceHint->setVisible(_method == CardPayMethod::moneybag);
    // Red by default. With a known balance the hint turns grey only when the balance covers the
    // price: a balance of 50 against a price of 100 stays red and adds the shortage note. With no
    // level chosen, the price is compared as `Money()`.
    QRgb hintColor = AppTheme::error;
    if (!_member) {
        _balanceHint->setText(QStringLiteral("余额收款需要先在购物车上选择会员"));
    } else if (!_member->balanceKnown) {
        _balanceHint->setText(
            QStringLiteral("会员余额还没读到，请重新选择会员后再用余额收款"));
    } else {
        const Money price = level ? level->price : Money();
        const bool enough = _member->availableBalance >= price;
        hintColor = enough ? AppTheme::mutedText : AppTheme::error;
        _balanceHint->setText(QStringLiteral("可用余额 %1%2")
                                  .arg(_member->availableBalance.display(),
                                       enough ? QString()
                                              : QStringLiteral("（不足，请改用其他方式）")));
    }
    _balanceHint->setStyleSheet(QStringLiteral("font-size: 13px; color: %1; background: "
                                               "transparent;")
                                    .arg(AppTheme::css(hintColor)));

    _messageLabel->setText(message);
    _messageLabel->setVisible(!message.isEmpty() && now == Phase::form);
    _cancel->setEnabled(!submitting);
    _cancel->setText(_sale->secondaryText());
    // While locked the main button stays enabled even without a level, because pressing it then
    // means check again.
    _main->setEnabled(!submitting && (level != nullptr || locked));
    _main->setText(_sale->primaryText(
        QStringLiteral("确认收款 ¥%1").arg(level ? level->priceLabel() : QStringLiteral("--"))));

    // The waiting block is only refreshed on the waiting page, and only when the sale has a
    // record.
    if (now == Phase::waiting && card) {
        // What the service answered decides what the customer sees, not the pill.
        const bool qr = !card->qrImage.isEmpty() || !card->codeUrl.isEmpty();
        // Any QR image or code URL gives the QR layout. A decodable picture is scaled to 216 px
        // inside the 240 px box. Otherwise the URL is shown as text, or a failure note when the
        // URL is empty too.
        if (qr) {
            _block->setFixedSize(240, 240);
            if (const auto picture = decodeQrPicture(card->qrImage)) {
                _block->setPixmap(QPixmap::fromImage(picture->scaled(
                    216, 216, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            } else {
                _block->setText(card->codeUrl.isEmpty()
                                    ? QStringLiteral("收款码生成失败，请换个方式收款")
                                    : card->codeUrl);
            }
            _waitingNote->setText(QStringLiteral("请顾客扫码付款，到账后自动提示"));
        } else {
            _block->setFixedSize(200, 200);
            _block->setPixmap(icons::pixmap(QStringLiteral("phone"), 96,
                                            AppTheme::color(AppTheme::mutedText)));
            _waitingNote->setText(QStringLiteral("请顾客在手机上输入密码"));
        }
        _waitingMessage->setText(message);
        _waitingMessage->setVisible(!message.isEmpty());
    }
}

// Returns false at once when no overlay host is found. `api` is captured by reference for the
// records opener, so it has to outlive the sheet. The sheet cannot be dismissed by tapping
// outside, so it can only close through its own buttons.
QCoro::Task<bool> showMemberCardSheet(QWidget* context, ApiClient& api,
                                      std::optional<Member> member,
                                      CollectionPollerOptions options) {
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        co_return false;
    }
    auto* sheet =
        new MemberCardSheet(std::move(member), PosMemberCardRepository(api), options);
    sheet->setPayableSales(&PayableSales::of(api));
    sheet->setRecordsOpener([&api](QWidget* window) { showPayRecordsSheet(window, api); });
    OverlayOptions overlay;
    overlay.kind = OverlayKind::Sheet;
    overlay.dismissible = false;
    // For example, a host 900 px tall gives a sheet of 810 px.
    overlay.height = static_cast<int>(host->height() * kHeightShare);
    const std::optional<std::any> result = co_await host->present(sheet, overlay);
    // True only for a bool true result; no result, any other type, or false all give false.
    co_return result && result->type() == typeid(bool) && std::any_cast<bool>(*result);
}
