/*
 * Builds the voucher write-off sheet and its two cards: a lookup card for a found voucher, with
 * its name, total, source, code, item rows and a write-off button, and a result card for the order
 * the write-off created. The sheet adds one checkable chip per voucher source and hands each
 * entered code, paired with the chosen source, to a VoucherSession. It picks which card to show
 * from the session's state, with a found voucher taking precedence over a finished write-off.
 * Writing off asks for confirmation first, then sends the request that was captured before the
 * dialog opened. Choosing a source resets the session, and renderExtras keeps the chips' checked
 * and enabled states in line with `_source` and whether the form is open.
 */
#include "features/redemption/voucher_sheet.h"

#include "core/theme/app_theme.h"
#include "features/common/confirm_dialog.h"
#include "features/common/sheet_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Joins the product name and quantity, e.g. a name "Tea" with quantity 2 gives "Tea ×2".
QString itemLine(const VoucherItem& item) {
    return QStringLiteral("%1 ×%2").arg(item.mallProductName).arg(item.quantity);
}

// Adds one muted row per item with its amount after a yen sign; an empty list adds nothing.
void addItems(QVBoxLayout* layout, const QList<VoucherItem>& items) {
    for (const VoucherItem& item : items) {
        layout->addWidget(redemptionRow(
            itemLine(item), QStringLiteral("¥") + item.totalAmountLabel(), AppTheme::mutedText));
    }
}

// The object name scopes the stylesheet selector to this card, so its children do not inherit the
// border. WA_StyledBackground is what lets a plain QWidget paint the stylesheet background. The
// card is returned so the call can be chained.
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
    // A neutral border marks a voucher that is not yet written off, while the result card uses the
    // success colour.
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
    // The name takes stretch 1 and the total takes 0 and is top-aligned, so a long name wraps
    // beside the total instead of pushing it off the row.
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
    // Selectable so the operator can copy the code that will be written off.
    code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    origin->addWidget(code);
    origin->addStretch(1);
    layout->addLayout(origin);
    addItems(layout, lookup.items);
    // `busy` is the session's busy flag passed in by makeCard, so the button stays disabled while
    // the session has a call in flight.
    _writeOff->setEnabled(!busy);
    _writeOff->setMinimumHeight(AppTheme::primaryButtonHeight);
    // The card only re-emits the click; VoucherSheet::makeCard connects the signal to writeOff.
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
    // The success-coloured border and headline set this card apart from the lookup card.
    cardFrame(this, QStringLiteral("voucherResultCard"), AppTheme::success);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(6);
    auto* headline = sheetLabel(QStringLiteral("核销成功，已生成订单 ¥%1").arg(result.totalLabel()),
                                16, AppTheme::success, true);
    headline->setObjectName(QStringLiteral("voucherResultHeadline"));
    layout->addWidget(headline);
    // An order number that is absent or empty adds no row at all, instead of a bare label.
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
    // The sheet connects againRequested to again() in makeCard.
    connect(_again, &QPushButton::clicked, this, &VoucherResultCard::againRequested);
    actions->addWidget(_again);
    layout->addLayout(actions);
}

QStringList VoucherResultCard::texts() const {
    return labelTexts(this);
}

// --- the sheet -----------------------------------------------------------------------------

namespace {

RedemptionSheetLook voucherLook() {
    return RedemptionSheetLook{
        QStringLiteral("voucher"),  QStringLiteral("voucherCode"),
        QStringLiteral("券码核销"), QStringLiteral("券码（可扫码枪录入）"),
        QStringLiteral("券码"),     QStringLiteral("扫顾客的券码"),
    };
}

}  // namespace

// The session is parented to the sheet, so it is deleted along with it.
VoucherSheet::VoucherSheet(ApiClient& api, RedemptionSheetOptions options, QWidget* parent)
    : RedemptionSheet(api, voucherLook(), std::move(options), parent),
      _session(new VoucherSession(api, this)) {
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    for (const VoucherSource& source : voucherSources()) {
        auto* chip = new QPushButton(source.name);
        chip->setObjectName(QStringLiteral("voucherSourceChip"));
        // The "source" property is the only link from a chip back to its code; sourceChip and
        // renderExtras both match on it.
        chip->setProperty("source", source.code);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        // With no focus policy, clicking a chip does not move keyboard focus onto it, so scanned
        // input is not diverted to the chip.
        chip->setFocusPolicy(Qt::NoFocus);
        // The code is copied out of the loop reference so the lambda captures a value that
        // outlives the loop.
        const QString code = source.code;
        connect(chip, &QPushButton::clicked, this, [this, code] { chooseSource(code); });
        chips->addWidget(chip);
        _chips << chip;
    }
    chips->addStretch(1);
    extrasLayout()->addLayout(chips);
    // A single stylesheet on the sheet styles every chip by its shared object name; a checked chip
    // takes the brand colour as its background, with the surface colour for text.
    setStyleSheet(
        QStringLiteral("QPushButton#voucherSourceChip { background: %1; color: %2; border: 1px "
                       "solid %3; border-radius: 16px; min-height: 32px; padding: 0 16px; "
                       "font-size: 14px; }"
                       "QPushButton#voucherSourceChip:checked { background: %4; color: %1; "
                       "border-color: %4; font-weight: 600; }")
            .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::text),
                 AppTheme::css(AppTheme::border), AppTheme::css(AppTheme::brand)));
    bind(_session);
}

// Linear search over the chips; returns nullptr when no chip carries that code.
QPushButton* VoucherSheet::sourceChip(const QString& code) const {
    for (QPushButton* chip : _chips) {
        if (chip->property("source").toString() == code) {
            return chip;
        }
    }
    return nullptr;
}

// qobject_cast returns nullptr when the shown card is a result card or when no card is shown.
VoucherLookupCard* VoucherSheet::lookupCard() const {
    return qobject_cast<VoucherLookupCard*>(shownCard());
}

VoucherResultCard* VoucherSheet::resultCard() const {
    return qobject_cast<VoucherResultCard*>(shownCard());
}

// `_source` is set and the session reset even if the code is unchanged. Resetting drops any found
// voucher or result, so a voucher looked up under one source cannot be written off under another.
// The chips' checked state is updated by renderExtras, not here.
void VoucherSheet::chooseSource(const QString& code) {
    if (!formOpen()) {
        return;  // the call under way was asked with the source shown
    }
    _source = code;
    _session->reset();
}

QCoro::Task<> VoucherSheet::lookUpCode(const QString& code) {
    // The source is read when the call starts, so switching chips later does not change a request
    // already sent.
    const RedemptionCode asked{_source, code};
    co_await _session->lookUp(asked);
}

QCoro::Task<> VoucherSheet::checkAgain() {
    co_await _session->checkAgain();
}

QCoro::Task<> VoucherSheet::writeOff() {
    // The intent is captured before the dialog opens, so what is sent is what was on screen, even
    // if the session changes while the dialog is up.
    const std::optional<RedemptionCode> intent = _session->foundIntent();
    if (!formOpen() || !intent) {
        co_return;
    }
    const Liveness alive(this);
    const VoucherLookup lookup = *_session->found();
    QCoro::Task<bool> asking = showConfirmDialog(
        this, QStringLiteral("确认核销该券码？"),
        QStringLiteral("核销「%1」（券码 %2）并生成订单，金额 ¥%3。\n核销后不可撤销。")
            .arg(lookup.templateName, lookup.voucherCode, lookup.totalLabel()),
        QStringLiteral("确认核销"));
    const bool confirmed = co_await std::move(asking);
    if (!alive) {
        co_return;
    }
    // Focus goes back to the code entry whether or not the write-off was confirmed, ready for the
    // next code.
    codeEntry()->refocus();
    if (!confirmed) {
        co_return;
    }
    // The session writes off only the voucher confirmed, and only once.
    const RedemptionCode confirmedIntent = *intent;
    co_await _session->writeOff(confirmedIntent);
}

// A found voucher wins over a finished write-off; when the session has neither, no card is made
// and nullptr is returned.
QWidget* VoucherSheet::makeCard() {
    QWidget* card = nullptr;
    if (_session->found()) {
        auto* lookup = new VoucherLookupCard(*_session->found(), _session->busy());
        // The returned task is not kept; the coroutine runs on its own, and its guards cover a
        // sheet closed mid-call.
        connect(lookup, &VoucherLookupCard::writeOffRequested, this, [this] { writeOff(); });
        card = lookup;
    } else if (_session->done()) {
        auto* result = new VoucherResultCard(*_session->done());
        connect(result, &VoucherResultCard::againRequested, this, [this] { again(); });
        card = result;
    }
    return card;
}

// This uses the same precedence as makeCard: it is true only when a result exists and no voucher
// is currently found.
bool VoucherSheet::showsResult() const {
    return !_session->found() && _session->done().has_value();
}

// Each chip is checked only when its code equals `_source`, e.g. the chip whose code is "internal"
// at start. All chips are disabled while the form is not open, in line with the guard in
// chooseSource.
void VoucherSheet::renderExtras() {
    for (QPushButton* chip : _chips) {
        chip->setChecked(chip->property("source").toString() == _source);
        chip->setEnabled(formOpen());
    }
}

// The lambda captures `api` by reference and `options` by copy, so `api` must still exist whenever
// presentSheet calls the factory.
QCoro::Task<> showVoucherSheet(QWidget* context, ApiClient& api, RedemptionSheetOptions options) {
    return presentSheet(context, [&api, options] { return new VoucherSheet(api, options); });
}
