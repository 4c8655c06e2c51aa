#include "features/redemption/voucher_sheet.h"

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
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <exception>

namespace {

constexpr double kMaxHeightShare = 0.9;
constexpr int kContentMargin = 20;
// A toast sits 48 above the window's bottom edge and is about 40 high.
constexpr int kToastClearance = 104;

const QString kEmptyCode = QStringLiteral("请先输入或扫描券码");
const QString kUnknown = QStringLiteral("核销结果未知，正在重新查询该券码…");
const QString kUnknownStillOpen =
    QStringLiteral("上次核销结果未知，重新查询显示该券仍可核销，请确认后再核销");
const QString kUnknownPrefix = QStringLiteral("核销结果未知，请到历史订单核对：");

QString itemLine(const VoucherItem& item) {
    return QStringLiteral("%1 ×%2").arg(item.mallProductName).arg(item.quantity);
}

void addItems(QVBoxLayout* layout, const QList<VoucherItem>& items) {
    for (const VoucherItem& item : items) {
        layout->addWidget(redemptionRow(
            itemLine(item), QStringLiteral("¥") + item.totalAmountLabel(), AppTheme::mutedText));
    }
}

QWidget* cardFrame(QWidget* card, const QString& name, QRgb border) {
    card->setObjectName(name);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("QWidget#%1 { background: white; border: 1px solid %2; "
                                       "border-radius: 12px; }")
                            .arg(name, AppTheme::css(border)));
    return card;
}

}  // namespace

// --- the cards -----------------------------------------------------------------------------

VoucherLookupCard::VoucherLookupCard(const VoucherLookup& lookup, bool busy, QWidget* parent)
    : QWidget(parent),
      _writeOff(redemptionButton(QStringLiteral("确认核销并生成订单"), "primary",
                                 QStringLiteral("voucherWriteOff"))) {
    cardFrame(this, QStringLiteral("voucherLookupCard"), AppTheme::border);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* name = sheetLabel(lookup.templateName, 16, AppTheme::text, true);
    name->setObjectName(QStringLiteral("voucherTemplateName"));
    name->setWordWrap(true);
    top->addWidget(name, 1);
    auto* total = sheetLabel(QStringLiteral("¥") + lookup.totalLabel(), 18, AppTheme::brand, true);
    total->setObjectName(QStringLiteral("voucherTotal"));
    top->addWidget(total, 0, Qt::AlignTop);
    layout->addLayout(top);
    auto* origin = new QHBoxLayout;
    origin->setSpacing(10);
    auto* source = sheetLabel(voucherSourceName(lookup.source), 13, AppTheme::mutedText);
    source->setObjectName(QStringLiteral("voucherSourceName"));
    origin->addWidget(source);
    // The code written off is the one the service named, which may differ from the field.
    auto* code =
        sheetLabel(QStringLiteral("券码 %1").arg(lookup.voucherCode), 13, AppTheme::mutedText);
    code->setObjectName(QStringLiteral("voucherCode"));
    code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    origin->addWidget(code);
    origin->addStretch(1);
    layout->addLayout(origin);
    addItems(layout, lookup.items);
    _writeOff->setEnabled(!busy);
    _writeOff->setMinimumHeight(AppTheme::primaryButtonHeight);
    connect(_writeOff, &QPushButton::clicked, this, &VoucherLookupCard::writeOffRequested);
    layout->addSpacing(4);
    layout->addWidget(_writeOff);
}

QStringList VoucherLookupCard::texts() const {
    return labelTexts(this);
}

VoucherResultCard::VoucherResultCard(const VoucherVerifyResult& result, QWidget* parent)
    : QWidget(parent),
      _again(redemptionButton(QStringLiteral("再核销一张"), "secondary",
                              QStringLiteral("voucherAgain"))) {
    cardFrame(this, QStringLiteral("voucherResultCard"), AppTheme::success);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(6);
    auto* headline = sheetLabel(QStringLiteral("核销成功，已生成订单 ¥%1").arg(result.totalLabel()),
                                16, AppTheme::success, true);
    headline->setObjectName(QStringLiteral("voucherResultHeadline"));
    layout->addWidget(headline);
    if (result.orderNumber && !result.orderNumber->isEmpty()) {
        auto* number = sheetLabel(QStringLiteral("订单号 %1").arg(*result.orderNumber), 13,
                                  AppTheme::mutedText);
        number->setObjectName(QStringLiteral("voucherOrderNumber"));
        number->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(number);
    }
    addItems(layout, result.items);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    connect(_again, &QPushButton::clicked, this, &VoucherResultCard::againRequested);
    actions->addWidget(_again);
    layout->addLayout(actions);
}

QStringList VoucherResultCard::texts() const {
    return labelTexts(this);
}

// --- the sheet -----------------------------------------------------------------------------

VoucherSheet::VoucherSheet(ApiClient& api, RedemptionSheetOptions options, QWidget* parent)
    : SheetWidget(parent),
      _repository(api),
      _options(std::move(options)),
      _scroll(nullptr),
      _entry(new RedemptionCodeEntry(QStringLiteral("voucherCode"), QStringLiteral("券码"))),
      _lookupButton(
          redemptionButton(QStringLiteral("查询"), "primary", QStringLiteral("voucherLookup"))),
      _errorLabel(sheetLabel(QString(), 14, AppTheme::error)),
      _cardLayout(new QVBoxLayout) {
    setObjectName(QStringLiteral("voucherSheet"));
    if (!_options.cameraScan) {
        _options.cameraScan = redemptionCameraScan(QStringLiteral("扫顾客的券码"));
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    _scroll = sheetScrollArea(content, QStringLiteral("voucherContent"));
    outer->addWidget(_scroll);
    connect(_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { _reveal(); });
    // A click on a button, chip or card that takes no keyboard would hand it to the first
    // ancestor that does; the sheet takes it and gives it to the code field, which keeps its
    // selection for the next scan.
    _scroll->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::ClickFocus);
    setFocusProxy(_entry->field());

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(kContentMargin, kContentMargin, kContentMargin, kContentMargin);
    layout->setSpacing(12);
    auto* title = sheetLabel(QStringLiteral("券码核销"), 20, AppTheme::text, true);
    title->setObjectName(QStringLiteral("sheetTitle"));
    layout->addWidget(title);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    for (const VoucherSource& source : voucherSources()) {
        auto* chip = new QPushButton(source.name);
        chip->setObjectName(QStringLiteral("voucherSourceChip"));
        chip->setProperty("source", source.code);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFocusPolicy(Qt::NoFocus);
        const QString code = source.code;
        connect(chip, &QPushButton::clicked, this, [this, code] { _chooseSource(code); });
        chips->addWidget(chip);
        _chips << chip;
    }
    chips->addStretch(1);
    layout->addLayout(chips);
    setStyleSheet(
        QStringLiteral("QPushButton#voucherSourceChip { background: %1; color: %2; border: 1px "
                       "solid %3; border-radius: 16px; min-height: 32px; padding: 0 16px; "
                       "font-size: 14px; }"
                       "QPushButton#voucherSourceChip:checked { background: %4; color: %1; "
                       "border-color: %4; font-weight: 600; }")
            .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::text),
                 AppTheme::css(AppTheme::border), AppTheme::css(AppTheme::brand)));

    layout->addWidget(new FieldLabel(QStringLiteral("券码（可扫码枪录入）")));
    layout->addWidget(_entry);
    connect(_entry, &RedemptionCodeEntry::submitted, this, [this] { _lookupCode(); });
    connect(_entry, &RedemptionCodeEntry::cameraRequested, this, [this] { _scanByCamera(); });

    _lookupButton->setMinimumHeight(AppTheme::primaryButtonHeight);
    connect(_lookupButton, &QPushButton::clicked, this, [this] { _lookupCode(); });
    layout->addWidget(_lookupButton);

    _errorLabel->setObjectName(QStringLiteral("voucherError"));
    _errorLabel->setWordWrap(true);
    layout->addWidget(_errorLabel);
    _cardLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(_cardLayout);
    layout->addStretch(1);

    _render();
    _entry->refocus();
}

QSize VoucherSheet::sizeHint() const {
    return scrollingSheetHint(this, _scroll->widget(), kMaxHeightShare);
}

QPushButton* VoucherSheet::sourceChip(const QString& code) const {
    for (QPushButton* chip : _chips) {
        if (chip->property("source").toString() == code) {
            return chip;
        }
    }
    return nullptr;
}

VoucherLookupCard* VoucherSheet::lookupCard() const {
    return qobject_cast<VoucherLookupCard*>(_card);
}

VoucherResultCard* VoucherSheet::resultCard() const {
    return qobject_cast<VoucherResultCard*>(_card);
}

QString VoucherSheet::errorText() const {
    return _errorLabel->isHidden() ? QString() : _errorLabel->text();
}

void VoucherSheet::_toast(const QString& text) {
    if (OverlayHost* host = OverlayHost::of(this)) {
        host->showToast(text);
    }
}

void VoucherSheet::_chooseSource(const QString& code) {
    if (_busy) {
        return;  // the call under way was asked with the source shown
    }
    _source = code;
    _lookup.reset();
    _result.reset();
    _error.reset();
    _render();
}

QCoro::Task<> VoucherSheet::_lookupCode() {
    if (_busy) {
        // The answer under way would be overtaken or overtake this one. The code stays for
        // another Enter, and a further scan replaces it rather than running on from it.
        _entry->armForNextScan();
        co_return;
    }
    const QString code = _entry->code();
    if (code.isEmpty()) {
        _error = kEmptyCode;
        _render();
        co_return;
    }
    co_await _runLookup(_source, code, false);
}

QCoro::Task<> VoucherSheet::_runLookup(QString source, QString code, bool afterUnknownWriteOff) {
    QPointer<VoucherSheet> self(this);
    PosRedemptionRepository repository = _repository;
    // After a lost write-off answer the operator reads why the code is being read again.
    _error = afterUnknownWriteOff ? std::optional<QString>(kUnknown) : std::nullopt;
    _result.reset();
    _entry->armForNextScan();
    _setBusy(true);
    std::optional<VoucherLookup> found;
    QString failure;
    try {
        found = co_await repository.lookupVoucher(source, code);
    } catch (...) {
        failure = AsyncHolderBase::errorText(std::current_exception());
    }
    if (!stillOpen(self)) {
        co_return;
    }
    if (found) {
        _lookup = std::move(found);
        _lookupSource = source;
        if (afterUnknownWriteOff) {
            _error = kUnknownStillOpen;
        }
    } else {
        _lookup.reset();
        _error = afterUnknownWriteOff ? kUnknownPrefix + failure : failure;
    }
    _setBusy(false);
}

QCoro::Task<> VoucherSheet::_writeOff() {
    if (_busy || !_lookup) {
        co_return;
    }
    QPointer<VoucherSheet> self(this);
    PosRedemptionRepository repository = _repository;
    const VoucherLookup lookup = *_lookup;
    const QString source = _lookupSource;
    const bool confirmed = co_await showConfirmDialog(
        this, QStringLiteral("确认核销该券码？"),
        QStringLiteral("核销「%1」（券码 %2）并生成订单，金额 ¥%3。\n核销后不可撤销。")
            .arg(lookup.templateName, lookup.voucherCode, lookup.totalLabel()),
        QStringLiteral("确认核销"));
    if (!stillOpen(self)) {
        co_return;
    }
    _entry->refocus();
    // Only the voucher confirmed is written off, and only once.
    if (!confirmed || _busy || !_lookup || _lookup->voucherCode != lookup.voucherCode ||
        _lookupSource != source) {
        co_return;
    }
    QByteArray key = ApiClient::newIdempotencyKey();
    if (_pending && _pending->source == source && _pending->code == lookup.voucherCode) {
        key = _pending->key;
    }
    _setBusy(true);
    std::optional<VoucherVerifyResult> result;
    bool unknown = false;
    QString failure;
    try {
        result = co_await repository.verifyVoucher(source, lookup.voucherCode, key);
    } catch (const ApiException& error) {
        unknown = error.outcomeUnknown();
        failure = error.message();
    } catch (...) {
        failure = AsyncHolderBase::errorText(std::current_exception());
    }
    if (!stillOpen(self)) {
        co_return;
    }
    if (result) {
        _pending.reset();
        _result = std::move(result);
        _lookup.reset();
        _error.reset();
        _setBusy(false);
        _toast(QStringLiteral("核销成功"));
        co_return;
    }
    if (!unknown) {
        // The service refused: nothing was written off, the card stays for another try.
        _pending.reset();
        _error = failure;
        _setBusy(false);
        co_return;
    }
    // The voucher may be used already: it is not offered again until the service says so.
    _pending = PendingWriteOff{source, lookup.voucherCode, key};
    _lookup.reset();
    co_await _runLookup(source, lookup.voucherCode, true);
}

QCoro::Task<> VoucherSheet::_scanByCamera() {
    if (_busy || !_options.cameraScan) {
        co_return;
    }
    QPointer<VoucherSheet> self(this);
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
    co_await _lookupCode();
}

void VoucherSheet::_again() {
    if (_busy) {
        return;
    }
    _entry->clear();
    _result.reset();
    _error.reset();
    _render();
    _entry->refocus();
}

void VoucherSheet::_setBusy(bool busy) {
    _busy = busy;
    _render();
}

void VoucherSheet::_render() {
    for (QPushButton* chip : _chips) {
        chip->setChecked(chip->property("source").toString() == _source);
        chip->setEnabled(!_busy);
    }
    _lookupButton->setText(_busy ? QStringLiteral("处理中…") : QStringLiteral("查询"));
    _lookupButton->setEnabled(!_busy);
    _entry->cameraButton()->setEnabled(!_busy);
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());

    QWidget* next = nullptr;
    if (_lookup) {
        auto* card = new VoucherLookupCard(*_lookup, _busy);
        connect(card, &VoucherLookupCard::writeOffRequested, this, [this] { _writeOff(); });
        next = card;
    } else if (_result) {
        auto* card = new VoucherResultCard(*_result);
        connect(card, &VoucherResultCard::againRequested, this, &VoucherSheet::_again);
        next = card;
    }
    if (_card) {
        _card->hide();
        _card->deleteLater();
        _card = nullptr;
    }
    if (next) {
        _card = next;
        _cardLayout->addWidget(next);
        next->show();  // at once, not by the layout's posted call
    }
    // Under a result, room for the toast that says it succeeded, so it covers none of it.
    if (QLayout* content = _scroll->widget()->layout()) {
        QMargins margins = content->contentsMargins();
        margins.setBottom(_result ? kToastClearance : kContentMargin);
        content->setContentsMargins(margins);
    }
    // The sheet was sized before the card came: it grows to show the card, and scrolls to it
    // when the window leaves no room to grow, so the cashier never has to look for it.
    updateGeometry();
    // The sheet's new height and the scroll range arrive by posted events of their own, in
    // no fixed order with this call: the card is brought into view again whenever the range
    // changes, until another card replaces it.
    _revealed = _card;
    if (_card) {
        QMetaObject::invokeMethod(this, [this] { _reveal(); }, Qt::QueuedConnection);
    }
}

void VoucherSheet::_reveal() {
    if (_revealed) {
        // Under a result, the toast's room below the card stays in view too.
        _scroll->ensureWidgetVisible(_revealed, 0, _result ? kToastClearance : 0);
    }
}

QCoro::Task<> showVoucherSheet(QWidget* context, ApiClient& api, RedemptionSheetOptions options) {
    return presentSheet(context, [&api, options] { return new VoucherSheet(api, options); });
}
