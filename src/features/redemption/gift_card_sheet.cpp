#include "features/redemption/gift_card_sheet.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "features/common/confirm_dialog.h"
#include "features/common/sheet_frame.h"
#include "features/common/sheet_parts.h"
#include "state/async_holder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

namespace {

constexpr double kMaxHeightShare = 0.9;

const QString kEmptyNumber = QStringLiteral("请先输入或扫描卡号");
const QString kUnknown = QStringLiteral("核销结果未知，正在重新查询该卡…");
const QString kUnknownChecked = QStringLiteral("上次核销结果未知，以下是重新查询到的卡片状态");
const QString kUnknownPrefix = QStringLiteral("核销结果未知，请稍后重新查询该卡：");

bool present(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

}  // namespace

// --- the card ------------------------------------------------------------------------------

GiftCardCard::GiftCardCard(const GiftCard& card, bool busy, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("giftCardCard"));
    setAttribute(Qt::WA_StyledBackground);
    setProperty("used", card.used());
    setStyleSheet(QStringLiteral("QWidget#giftCardCard { background: white; border: 1px solid "
                                 "%1; border-radius: 12px; }")
                      .arg(AppTheme::css(card.used() ? AppTheme::success : AppTheme::border)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    auto* number = sheetLabel(card.cardNo, 16, AppTheme::text, true);
    number->setObjectName(QStringLiteral("giftCardNo"));
    number->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(number);
    auto* status =
        sheetLabel(card.statusZh, 13, card.used() ? AppTheme::success : AppTheme::mutedText);
    status->setObjectName(QStringLiteral("giftCardStatus"));
    top->addWidget(status);
    top->addStretch(1);
    if (!card.used()) {
        _writeOff =
            redemptionButton(QStringLiteral("核销"), "primary", QStringLiteral("giftCardWriteOff"));
        _writeOff->setEnabled(card.usable() && !busy);
        connect(_writeOff, &QPushButton::clicked, this, &GiftCardCard::writeOffRequested);
        top->addWidget(_writeOff);
    }
    layout->addLayout(top);

    QStringList parts;
    if (present(card.templateName)) {
        parts << *card.templateName;
    }
    if (card.beginAt && card.endAt) {
        parts << QStringLiteral("有效期 %1 ~ %2").arg(*card.beginAt, *card.endAt);
    }
    if (card.usedAt) {
        parts << QStringLiteral("核销于 %1").arg(*card.usedAt);
    }
    _detail = parts.join(QStringLiteral(" · "));
    if (!_detail.isEmpty()) {
        auto* detail = sheetLabel(_detail, 13, AppTheme::mutedText);
        detail->setObjectName(QStringLiteral("giftCardDetail"));
        detail->setWordWrap(true);
        layout->addWidget(detail);
    }

    if (card.used() && present(card.orderNumber)) {
        auto* order = sheetLabel(QStringLiteral("已生成订单 %1").arg(*card.orderNumber), 13,
                                 AppTheme::success, true);
        order->setObjectName(QStringLiteral("giftCardOrderNumber"));
        order->setTextFormat(Qt::PlainText);
        order->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(order);
    }

    auto* heading = sheetLabel(QStringLiteral("可兑换物料"), 14, AppTheme::text, true);
    layout->addSpacing(4);
    layout->addWidget(heading);
    if (card.items.isEmpty()) {
        auto* none = sheetLabel(QStringLiteral("（该卡未绑定物料）"), 13, AppTheme::mutedText);
        none->setObjectName(QStringLiteral("giftCardNoItems"));
        layout->addWidget(none);
    }
    for (const GiftCardItem& item : card.items) {
        layout->addWidget(redemptionRow(item.materialName, QStringLiteral("×%1").arg(item.quantity),
                                        AppTheme::text));
    }
    if (card.used()) {
        _again = redemptionButton(QStringLiteral("再核销一张"), "secondary",
                                  QStringLiteral("giftCardAgain"));
        connect(_again, &QPushButton::clicked, this, &GiftCardCard::againRequested);
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        actions->addWidget(_again);
        layout->addLayout(actions);
    }
}

QStringList GiftCardCard::texts() const {
    return labelTexts(this);
}

// --- the sheet -----------------------------------------------------------------------------

GiftCardSheet::GiftCardSheet(ApiClient& api, RedemptionSheetOptions options, QWidget* parent)
    : SheetWidget(parent),
      _repository(api),
      _options(std::move(options)),
      _entry(new RedemptionCodeEntry(QStringLiteral("giftCard"), QStringLiteral("卡号"))),
      _lookupButton(
          redemptionButton(QStringLiteral("查询"), "primary", QStringLiteral("giftCardLookup"))),
      _errorLabel(sheetLabel(QString(), 14, AppTheme::error)),
      _cardLayout(new QVBoxLayout) {
    setObjectName(QStringLiteral("giftCardSheet"));
    if (!_options.cameraScan) {
        _options.cameraScan = redemptionCameraScan(QStringLiteral("扫礼品卡"));
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    _scroll = sheetScrollArea(content, QStringLiteral("giftCardContent"));
    outer->addWidget(_scroll);
    // A click on a button, chip or card that takes no keyboard would hand it to the first
    // ancestor that does; the sheet takes it and gives it to the code field, which keeps its
    // selection for the next scan.
    _scroll->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::ClickFocus);
    setFocusProxy(_entry->field());

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto* title = sheetLabel(QStringLiteral("礼品卡核销"), 20, AppTheme::text, true);
    title->setObjectName(QStringLiteral("sheetTitle"));
    layout->addWidget(title);

    layout->addWidget(new FieldLabel(QStringLiteral("卡号（可扫码枪录入）")));
    layout->addWidget(_entry);
    connect(_entry, &RedemptionCodeEntry::submitted, this, [this] { _lookupCard(); });
    connect(_entry, &RedemptionCodeEntry::cameraRequested, this, [this] { _scanByCamera(); });

    _lookupButton->setMinimumHeight(AppTheme::primaryButtonHeight);
    connect(_lookupButton, &QPushButton::clicked, this, [this] { _lookupCard(); });
    layout->addWidget(_lookupButton);

    _errorLabel->setObjectName(QStringLiteral("giftCardError"));
    _errorLabel->setWordWrap(true);
    layout->addWidget(_errorLabel);
    _cardLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(_cardLayout);
    layout->addStretch(1);

    _render();
    _entry->refocus();
}

QSize GiftCardSheet::sizeHint() const {
    return scrollingSheetHint(this, _scroll->widget(), kMaxHeightShare);
}

QString GiftCardSheet::errorText() const {
    return _errorLabel->isHidden() ? QString() : _errorLabel->text();
}

void GiftCardSheet::_toast(const QString& text) {
    if (OverlayHost* host = OverlayHost::of(this)) {
        host->showToast(text);
    }
}

QCoro::Task<> GiftCardSheet::_lookupCard() {
    if (_busy) {
        // The answer under way would be overtaken or overtake this one. The code stays for
        // another Enter, and a further scan replaces it rather than running on from it.
        _entry->armForNextScan();
        co_return;
    }
    const QString cardNo = _entry->code();
    if (cardNo.isEmpty()) {
        _error = kEmptyNumber;
        _render();
        co_return;
    }
    co_await _runLookup(cardNo, false);
}

QCoro::Task<> GiftCardSheet::_runLookup(QString cardNo, bool afterUnknownWriteOff) {
    QPointer<GiftCardSheet> self(this);
    PosRedemptionRepository repository = _repository;
    // After a lost write-off answer the operator reads why the code is being read again.
    _error = afterUnknownWriteOff ? std::optional<QString>(kUnknown) : std::nullopt;
    _card.reset();
    _entry->armForNextScan();
    _setBusy(true);
    std::optional<GiftCard> found;
    QString failure;
    try {
        found = co_await repository.lookupGiftCard(cardNo);
    } catch (...) {
        failure = AsyncHolderBase::errorText(std::current_exception());
    }
    if (!stillOpen(self)) {
        co_return;
    }
    if (found) {
        _card = std::move(found);
        if (afterUnknownWriteOff) {
            _error = kUnknownChecked;
        }
    } else {
        _error = afterUnknownWriteOff ? kUnknownPrefix + failure : failure;
    }
    _setBusy(false);
}

QCoro::Task<> GiftCardSheet::_writeOff() {
    if (_busy || !_card || !_card->usable()) {
        co_return;
    }
    QPointer<GiftCardSheet> self(this);
    PosRedemptionRepository repository = _repository;
    const GiftCard card = *_card;
    const bool confirmed = co_await showConfirmDialog(
        this, QStringLiteral("确认核销礼品卡"),
        QStringLiteral("卡号 %1（%2）核销后不能再使用。").arg(card.cardNo, card.displayName()),
        QStringLiteral("确认核销"));
    if (!stillOpen(self)) {
        co_return;
    }
    _entry->refocus();
    // Only the card confirmed is written off, and only once.
    if (!confirmed || _busy || !_card || _card->cardNo != card.cardNo || !_card->usable()) {
        co_return;
    }
    QByteArray key = ApiClient::newIdempotencyKey();
    if (_pending && _pending->cardNo == card.cardNo) {
        key = _pending->key;
    }
    _setBusy(true);
    std::optional<GiftCard> after;
    bool unknown = false;
    QString failure;
    try {
        after = co_await repository.writeOffGiftCard(card.cardNo, key);
    } catch (const ApiException& error) {
        unknown = error.outcomeUnknown();
        failure = error.message();
    } catch (...) {
        failure = AsyncHolderBase::errorText(std::current_exception());
    }
    if (!stillOpen(self)) {
        co_return;
    }
    if (after) {
        _pending.reset();
        _card = std::move(after);
        _error.reset();
        _setBusy(false);
        _toast(QStringLiteral("核销成功"));
        co_return;
    }
    if (!unknown) {
        _pending.reset();
        _error = failure;
        _setBusy(false);
        co_return;
    }
    // The card may be used already: only its state read again can tell.
    _pending = PendingWriteOff{card.cardNo, key};
    _card.reset();
    co_await _runLookup(card.cardNo, true);
}

QCoro::Task<> GiftCardSheet::_scanByCamera() {
    if (_busy || !_options.cameraScan) {
        co_return;
    }
    QPointer<GiftCardSheet> self(this);
    const RedemptionCameraScan scan = _options.cameraScan;
    _entry->field()->clearFocus();
    std::optional<QString> code;
    try {
        code = co_await scan(this);
    } catch (...) {
        // A reader that broke down read nothing.
    }
    if (!stillOpen(self)) {
        co_return;
    }
    _entry->refocus();
    if (!code) {
        co_return;
    }
    _entry->replaceCode(*code);
    co_await _lookupCard();
}

void GiftCardSheet::_again() {
    if (_busy) {
        return;
    }
    _entry->clear();
    _card.reset();
    _error.reset();
    _render();
    _entry->refocus();
}

void GiftCardSheet::_setBusy(bool busy) {
    _busy = busy;
    _render();
}

void GiftCardSheet::_render() {
    _lookupButton->setText(_busy ? QStringLiteral("处理中…") : QStringLiteral("查询"));
    _lookupButton->setEnabled(!_busy);
    _entry->cameraButton()->setEnabled(!_busy);
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    if (_cardWidget) {
        _cardWidget->hide();
        _cardWidget->deleteLater();
        _cardWidget = nullptr;
    }
    if (_card) {
        _cardWidget = new GiftCardCard(*_card, _busy);
        connect(_cardWidget, &GiftCardCard::writeOffRequested, this, [this] { _writeOff(); });
        connect(_cardWidget, &GiftCardCard::againRequested, this, &GiftCardSheet::_again);
        _cardLayout->addWidget(_cardWidget);
        _cardWidget->show();  // at once, not by the layout's posted call
    }
}

QCoro::Task<> showGiftCardSheet(QWidget* context, ApiClient& api, RedemptionSheetOptions options) {
    return presentSheet(context, [&api, options] { return new GiftCardSheet(api, options); });
}
