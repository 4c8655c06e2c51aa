#include "features/redemption/redemption_sheet.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "features/common/sheet_frame.h"
#include "features/common/sheet_parts.h"
#include "features/members/stored_value_sale.h"
#include "features/payments/pay_records_sheet.h"
#include "features/redemption/redemption_session.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

constexpr double kMaxHeightShare = 0.9;
constexpr int kContentMargin = 20;
// A toast sits 48 above the window's bottom edge and is about 40 high.
constexpr int kToastClearance = 104;

}  // namespace

RedemptionSheet::RedemptionSheet(ApiClient& api, const RedemptionSheetLook& look,
                                 RedemptionSheetOptions options, QWidget* parent)
    : SheetWidget(parent),
      _options(std::move(options)),
      _extras(new QVBoxLayout),
      _entry(new RedemptionCodeEntry(look.entryName, look.accessibleName)),
      _lookupButton(redemptionButton(QStringLiteral("查询"), "primary",
                                     look.name + QStringLiteral("Lookup"))),
      _errorLabel(sheetLabel(QString(), 14, AppTheme::error)),
      _unsettled(new QWidget),
      _checkAgain(redemptionButton(QStringLiteral("再查一次"), "primary",
                                   look.name + QStringLiteral("CheckAgain"))),
      _records(redemptionButton(QStringLiteral("去收款记录核对"), "secondary",
                                look.name + QStringLiteral("CheckRecords"))),
      _cardLayout(new QVBoxLayout) {
    setObjectName(look.name + QStringLiteral("Sheet"));
    if (!_options.cameraScan) {
        _options.cameraScan = redemptionCameraScan(look.cameraTitle);
    }
    if (!_options.openRecords) {
        _options.openRecords = [&api](QWidget* window) { showPayRecordsSheet(window, api); };
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    _scroll = sheetScrollArea(content, look.name + QStringLiteral("Content"));
    outer->addWidget(_scroll);
    connect(_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { reveal(); });
    // A click on a button, chip or card that takes no keyboard would hand it to the first
    // ancestor that does; the sheet takes it and gives it to the code field, which keeps its
    // selection for the next scan.
    _scroll->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::ClickFocus);
    setFocusProxy(_entry->field());

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(kContentMargin, kContentMargin, kContentMargin, kContentMargin);
    layout->setSpacing(12);
    auto* title = sheetLabel(look.title, 20, AppTheme::text, true);
    title->setObjectName(QStringLiteral("sheetTitle"));
    layout->addWidget(title);
    _extras->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(_extras);

    layout->addWidget(new FieldLabel(look.fieldLabel));
    layout->addWidget(_entry);
    connect(_entry, &RedemptionCodeEntry::submitted, this, [this] { lookUpTyped(); });
    connect(_entry, &RedemptionCodeEntry::cameraRequested, this, [this] { scanByCamera(); });

    _lookupButton->setMinimumHeight(AppTheme::primaryButtonHeight);
    connect(_lookupButton, &QPushButton::clicked, this, [this] { lookUpTyped(); });
    layout->addWidget(_lookupButton);

    _errorLabel->setObjectName(look.name + QStringLiteral("Error"));
    _errorLabel->setWordWrap(true);
    layout->addWidget(_errorLabel);

    _unsettled->setObjectName(look.name + QStringLiteral("Unsettled"));
    auto* actions = new QHBoxLayout(_unsettled);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    _checkAgain->setMinimumHeight(AppTheme::primaryButtonHeight);
    _records->setMinimumHeight(AppTheme::primaryButtonHeight);
    actions->addWidget(_checkAgain, 1);
    actions->addWidget(_records, 1);
    connect(_checkAgain, &QPushButton::clicked, this, [this] { checkAgain(); });
    connect(_records, &QPushButton::clicked, this, [this] {
        if (formOpen() || (_session && _session->busy())) {
            return;
        }
        checkInRecords(this, _options.openRecords);
    });
    _unsettled->hide();
    layout->addWidget(_unsettled);

    _cardLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(_cardLayout);
    layout->addStretch(1);
}

void RedemptionSheet::bind(RedemptionSessionBase* session) {
    _session = session;
    connect(session, &RedemptionSessionBase::changed, this, &RedemptionSheet::render);
    connect(session, &RedemptionSessionBase::writtenOff, this, [this] {
        if (OverlayHost* host = OverlayHost::of(this)) {
            host->showToast(QStringLiteral("核销成功"));
        }
    });
    render();
    _entry->refocus();
}

QSize RedemptionSheet::sizeHint() const {
    return scrollingSheetHint(this, _scroll->widget(), kMaxHeightShare);
}

QString RedemptionSheet::errorText() const {
    return _errorLabel->isHidden() ? QString() : _errorLabel->text();
}

bool RedemptionSheet::formOpen() const {
    return _session && !_session->busy() && !_session->locked();
}

QCoro::Task<> RedemptionSheet::lookUpTyped() {
    // While a call runs its answer would be overtaken or overtake this one: the code stays
    // for another Enter, and a further scan replaces it rather than running on from it.
    _entry->armForNextScan();
    if (!formOpen()) {
        co_return;
    }
    const QString code = _entry->code();
    co_await lookUpCode(code);
}

QCoro::Task<> RedemptionSheet::scanByCamera() {
    if (!formOpen() || !_options.cameraScan) {
        co_return;
    }
    const Liveness alive(this);
    const RedemptionCameraScan scan = _options.cameraScan;
    _entry->field()->clearFocus();
    std::optional<QString> code;
    try {
        QCoro::Task<std::optional<QString>> reading = scan(this);
        code = co_await std::move(reading);
    } catch (...) {
        // A reader that broke down read nothing.
    }
    if (!alive) {
        co_return;
    }
    _entry->refocus();
    if (!code) {
        co_return;
    }
    _entry->replaceCode(*code);
    co_await lookUpTyped();
}

void RedemptionSheet::again() {
    if (!formOpen()) {
        return;
    }
    _entry->clear();
    _session->reset();
    _entry->refocus();
}

void RedemptionSheet::render() {
    if (!_session) {
        return;
    }
    const bool busy = _session->busy();
    const bool locked = _session->locked();
    _lookupButton->setText(busy ? QStringLiteral("处理中…") : QStringLiteral("查询"));
    _lookupButton->setEnabled(!busy && !locked);
    _entry->cameraButton()->setEnabled(!busy && !locked);
    // The scanner may type on while a call runs (its Enter starts nothing); while an outcome
    // waits to be checked, nothing new is typed.
    _entry->field()->setEnabled(!locked);
    const std::optional<QString>& message = _session->message();
    _errorLabel->setText(message.value_or(QString()));
    _errorLabel->setVisible(message.has_value());
    _unsettled->setVisible(locked);
    _checkAgain->setEnabled(!busy);
    _records->setEnabled(!busy);
    renderExtras();

    QWidget* next = locked ? nullptr : makeCard();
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
    const bool result = showsResult();
    // Under a result, room for the toast that says it succeeded, so it covers none of it.
    if (QLayout* content = _scroll->widget()->layout()) {
        QMargins margins = content->contentsMargins();
        margins.setBottom(result ? kToastClearance : kContentMargin);
        content->setContentsMargins(margins);
    }
    // The sheet was sized before the card came: it grows to show the card, and scrolls to it
    // when the window leaves no room to grow, so the cashier never has to look for it.
    updateGeometry();
    // The sheet's new height and the scroll range arrive by posted events of their own, in
    // no fixed order with this call: the card is brought into view again whenever the range
    // changes, until another card replaces it.
    _revealed = _card ? _card : (locked ? _unsettled : nullptr);
    if (_revealed) {
        QMetaObject::invokeMethod(
            this, [this] { reveal(); }, Qt::QueuedConnection);
    }
    if (_wasLocked && !locked) {
        _entry->refocus();
    }
    _wasLocked = locked;
}

void RedemptionSheet::reveal() {
    if (_revealed) {
        // Under a result, the toast's room below the card stays in view too.
        _scroll->ensureWidgetVisible(_revealed, 0, showsResult() ? kToastClearance : 0);
    }
}
