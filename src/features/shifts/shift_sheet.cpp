/*
 * Lets the operator open or close a shift through one sheet whose body is rebuilt by _render into
 * whichever view view() picks. _load fetches the current shift state, and only the newest load may
 * store its result. _openShift and _closeShift read the shared cash and notes fields, send through
 * their MoneyCall, then reload. _submitting blocks a second submission and disables the main
 * button meanwhile. A successful close keeps _closedResult, which pins the closed view through the
 * following reload until the operator presses "完成".
 */
#include "features/shifts/shift_sheet.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "core/utils/money.h"
#include "features/common/confirm_dialog.h"
#include "features/common/sheet_frame.h"
#include "features/common/sheet_parts.h"
#include "features/shifts/slip_output.h"
#include "features/shifts/shift_summary_block.h"
#include "state/async_holder.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace {

// Beyond this the close view calls the difference large.
constexpr Money kLargeDifference(100);
// Amber: a difference worth a look, not an alarm.
constexpr QRgb kCaution = 0xffb45309;

// Height share passed to scrollingSheetHint by sizeHint.
constexpr double kMaxHeightShare = 0.9;

// Texts of the shift sheet wrap: the operator's line and the notes can be long.
QLabel* textLabel(const QString& text, int size, QRgb color, bool bold = false) {
    QLabel* label = sheetLabel(text, size, color, bold);
    label->setWordWrap(true);
    return label;
}

// The note typed at opening, as the operator typed it: plain text, never markup.
QLabel* noteLabel(const QString& notes) {
    QLabel* label = textLabel(QStringLiteral("开班备注：%1").arg(notes), 13, AppTheme::mutedText);
    label->setObjectName(QStringLiteral("shiftNote"));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* iconLabel(const QString& name, QRgb color) {
    auto* icon = plainLabel();
    icon->setPixmap(icons::pixmap(name, 22, AppTheme::color(color)));
    icon->setStyleSheet(QStringLiteral("background: transparent;"));
    return icon;
}

// What the operator typed, refused with the toast that says what is wanted.
std::optional<Money> typedAmount(const QLineEdit* field, const QString& missing,
                                 QString& refusal) {
    // Writes refusal only on failure: the caller's message when the text is blank, the generic one
    // when it does not parse; on success refusal is left untouched.
    const QString text = field->text().trimmed();
    if (text.isEmpty()) {
        refusal = missing;
        return std::nullopt;
    }
    const auto amount = Money::fromTyped(text);
    if (!amount) {
        refusal = QStringLiteral("请输入正确的金额");
    }
    return amount;
}

}  // namespace

// Both fields are parented to the sheet itself rather than to any view, so they survive each body
// replacement.
ShiftSheet::ShiftSheet(ApiClient& api, QString shopLine, QWidget* parent)
    : SheetWidget(parent),
      _repository(api),
      _shopLine(std::move(shopLine)),
      _bodyLayout(new QVBoxLayout),
      _title(nullptr),
      _refresh(new QPushButton(QStringLiteral("刷新"))),
      _cash(new QLineEdit(this)),
      _notes(new QLineEdit(this)) {
    setObjectName(QStringLiteral("shiftSheet"));
    _cash->setObjectName(QStringLiteral("shiftCashField"));
    _cash->setInputMethodHints(Qt::ImhFormattedNumbersOnly | Qt::ImhNoPredictiveText);
    _cash->hide();
    _notes->setObjectName(QStringLiteral("shiftNotesField"));
    _notes->hide();
    // Enter in either field presses the view's button ("开班" or "交班").
    for (QLineEdit* field : {_cash, _notes}) {
        connect(field, &QLineEdit::returnPressed, this, [this] {
            // _main is null while loading or failed, and in the closed view it is "完成", so Enter
            // never dismisses the close result.
            if (_main && _main->isEnabled() && view() != View::closed) {
                _main->click();
            }
        });
    }

    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 24);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    _title = textLabel(QStringLiteral("交班"), 20, AppTheme::text, true);
    _title->setObjectName(QStringLiteral("sheetTitle"));
    _refresh->setObjectName(QStringLiteral("shiftRefresh"));
    _refresh->setProperty("role", QStringLiteral("text"));
    _refresh->setIcon(icons::icon(QStringLiteral("refresh"), AppTheme::color(AppTheme::mutedText)));
    _refresh->setCursor(Qt::PointingHandCursor);
    connect(_refresh, &QPushButton::clicked, this, [this] { _load(); });
    header->addWidget(_title);
    header->addStretch(1);
    header->addWidget(_refresh);
    layout->addLayout(header);
    layout->addLayout(_bodyLayout);
    layout->addStretch(1);
    _scroll = sheetScrollArea(content, QStringLiteral("shiftContent"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_scroll);

    // The first load starts here; its _render shows the loading view straight away.
    _load();
}

QSize ShiftSheet::sizeHint() const {
    return scrollingSheetHint(this, _scroll->widget(), kMaxHeightShare);
}

// Order matters: an outstanding load outranks everything, so a refresh shows loading even over a
// result; an error outranks the closed result; and the closed result outranks open and active, so
// it survives the reload that follows a close.
ShiftSheet::View ShiftSheet::view() const {
    if (_loads.stale()) {
        return View::loading;
    }
    if (_error) {
        return View::error;
    }
    if (_closedResult) {
        return View::closed;
    }
    if (!_state || !_state->showsActiveShift()) {
        return View::open;
    }
    return View::active;
}

QString ShiftSheet::bodyText() const {
    // Empty text before any body exists.
    return _body ? labelTexts(_body).join(QLatin1Char('\n')) : QString();
}

void ShiftSheet::_toast(const QString& text) {
    // The toast is dropped when no OverlayHost is found for the sheet.
    if (OverlayHost* host = OverlayHost::of(this)) {
        host->showToast(text);
    }
}

QCoro::Task<> ShiftSheet::_load() {
    // The ticket begins before _render, so view() already reports loading there.
    const LatestLoad::Ticket ticket = _loads.begin(this);
    PosShiftRepository repository = _repository;
    // Cleared up front: otherwise a later successful load would still show the old error, since
    // view() checks the error before the state.
    _error.reset();
    _render();
    QCoro::Task<PosShiftState> call = repository.current();
    LatestLoad::Loaded<PosShiftState> loaded = co_await LatestLoad::read(call);
    // A later load (a refresh after an open or close) owns the body now.
    if (!ticket.take()) {
        co_return;
    }
    if (loaded.value) {
        _state = std::move(loaded.value);
    } else {
        _error = loaded.failure;  // the previous state stays, hidden behind the error
    }
    _render();
}

QCoro::Task<> ShiftSheet::_openShift() {
    // A second press during a send does nothing.
    if (_submitting) {
        co_return;
    }
    QString refusal;
    const auto amount = typedAmount(_cash, QStringLiteral("请填写期初备用金"), refusal);
    if (!amount) {
        _toast(refusal);
        co_return;
    }
    // Checked after each await; when false, the coroutine returns without touching any member.
    const Liveness liveness(this);
    const Opening opening{_notes->text().trimmed(), *amount};
    // The sending lambda captures a copy of the repository and the opening by value and ignores
    // its byte-array argument.
    const MoneyCall<Opening>::Sending<PosShift> sending = [repository = _repository,
                                                           opening](QByteArray) mutable {
        return repository.open(opening.notes, opening.cash);
    };
    _setSubmitting(true);
    const MoneyAnswer<PosShift> answer = co_await _openings.send(opening, sending);
    if (!liveness) {
        co_return;
    }
    // Re-enabled only once the sheet is known to be alive.
    _setSubmitting(false);
    // On an unknown outcome, the reload shows whatever the service holds; the typed amounts stay
    // so the operator can check them.
    if (answer.unknown()) {
        _toast(QStringLiteral("开班结果未知，已重新读取班次"));
        _load();
        co_return;
    }
    // A refusal keeps the fields and the current view as they were, with no reload.
    if (answer.refused()) {
        _toast(QStringLiteral("开班失败：%1").arg(answer.failure));
        co_return;
    }
    // Success clears both fields, and the reload should bring up the active view.
    _toast(QStringLiteral("开班成功"));
    _cash->clear();
    _notes->clear();
    _load();
}

QCoro::Task<> ShiftSheet::_closeShift() {
    // Closing needs a loaded shift; without one the press is ignored.
    if (_submitting || !_state || !_state->shift) {
        co_return;
    }
    QString refusal;
    const auto counted = typedAmount(_cash, QStringLiteral("请填写实点现金"), refusal);
    if (!counted) {
        _toast(refusal);
        co_return;
    }
    const Liveness liveness(this);
    // Taken before the dialog, so the close targets the shift the operator confirmed even if a
    // load replaces _state while the dialog is open.
    const qint64 shiftId = _state->shift->id;
    QString text = QStringLiteral("实点现金 %1").arg(counted->display());
    // The expected figure and difference appear only when the summary carries cashExpected:
    // counting 480 yuan against 500 yuan shows a difference of minus 20 yuan.
    if (_state->summary && _state->summary->cashExpected) {
        const Money expected = cashFigure(*_state->summary->cashExpected);
        text += QStringLiteral("\n账面应有 %1\n差异 %2")
                    .arg(expected.display(), (*counted - expected).display());
    }
    const bool confirmed = co_await showConfirmDialog(
        this, QStringLiteral("确认交班"), text, QStringLiteral("确认交班"),
        QStringLiteral("再核一遍"));
    // Rechecked after the dialog: the operator may have declined, the sheet may be gone, or
    // another submission may have started while it was open.
    if (!confirmed || !liveness || _submitting) {
        co_return;
    }
    // The notes are read after the dialog, the counted amount from before it.
    const Closing closing{shiftId, _notes->text().trimmed(), *counted};
    const MoneyCall<Closing>::Sending<PosShiftClosed> sending = [repository = _repository,
                                                                 closing](QByteArray) mutable {
        return repository.close(closing.notes, closing.shiftId, closing.counted);
    };
    _setSubmitting(true);
    MoneyAnswer<PosShiftClosed> answer = co_await _closings.send(closing, sending);
    if (!liveness) {
        co_return;
    }
    _setSubmitting(false);
    if (answer.unknown()) {
        // The shift may be closed already: what the service holds now decides the view.
        _toast(QStringLiteral("交班结果未知，已重新读取班次"));
        _load();
        co_return;
    }
    if (answer.refused()) {
        _toast(QStringLiteral("交班失败：%1").arg(answer.failure));
        co_return;
    }
    // Storing the result makes view() return closed once the reload finishes, whatever state it
    // brings.
    _closedResult = std::move(answer.value);
    _cash->clear();
    _notes->clear();
    _load();
}

void ShiftSheet::_setSubmitting(bool submitting) {
    _submitting = submitting;
    // The closed view's "完成" button stays enabled whatever the submission state.
    if (_main && view() != View::closed) {
        _main->setEnabled(!submitting);
    }
}

void ShiftSheet::_render() {
    // The fields outlive the views they sit in.
    for (QLineEdit* field : {_cash, _notes}) {
        field->hide();
        field->setParent(this);
    }
    // Both pointers belonged to the replaced body; only the new view may set them again.
    _main = nullptr;
    _summaryBlock = nullptr;
    // Refresh is disabled while a load is outstanding.
    _refresh->setEnabled(!_loads.stale());

    QWidget* next = nullptr;
    switch (view()) {
        case View::loading:
            next = loadingBody(QStringLiteral("shift"));
            break;
        case View::error:
            next = failureBody(QStringLiteral("shift"), *_error, [this] { _load(); });
            break;
        case View::closed:
            next = _closedView(*_closedResult);
            break;
        case View::open:
            next = _openView();
            break;
        case View::active:
            next = _activeView(*_state);
            break;
    }
    // The title names what the sheet offers now.
    _title->setText(view() == View::open ? QStringLiteral("开班") : QStringLiteral("交班"));
    replaceBody(_body, next, _bodyLayout);
    updateGeometry();
    // The new body shows by a posted call; the focus follows once it is there.
    QMetaObject::invokeMethod(this, [this] { _claimFocus(); }, Qt::QueuedConnection);
}

void ShiftSheet::_claimFocus() {
    // A question asked over the sheet keeps the keyboard.
    if (const OverlayHost* host = OverlayHost::of(this); !host || host->topContent() != this) {
        return;
    }
    // A field the cashier is already typing in keeps the keyboard; a button or a part of the
    // view that was just replaced does not.
    const QWidget* focus = QApplication::focusWidget();
    if ((focus == _cash || focus == _notes) && focus->isVisible()) {
        return;
    }
    // The cash field is visible only in the open and active views; otherwise the sheet takes the
    // focus itself.
    if (_cash->isVisible() && _cash->isEnabled()) {
        _cash->setFocus(Qt::OtherFocusReason);
    } else {
        setFocus(Qt::OtherFocusReason);
    }
}

// Reuses the two shared fields, which _render just hid, and shows them again with this view's
// placeholders; an empty notes hint leaves that field without one.
QWidget* ShiftSheet::_form(const QString& cashLabel, const QString& cashHint,
                           const QString& notesHint) {
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    _cash->setPlaceholderText(cashHint);
    _notes->setPlaceholderText(notesHint);
    layout->addWidget(new FieldLabel(cashLabel));
    layout->addWidget(_cash);
    layout->addSpacing(6);
    layout->addWidget(new FieldLabel(QStringLiteral("备注（可不填）")));
    layout->addWidget(_notes);
    _cash->show();
    _notes->show();
    return form;
}

QWidget* ShiftSheet::_openView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("shiftOpenView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(textLabel(
        QStringLiteral("当前没有开班。开班后这一班的钱都记在你名下，交班时好对账。"), 14,
        AppTheme::mutedText));
    layout->addWidget(_form(QStringLiteral("期初备用金（元）"), QStringLiteral("例如 500"),
                            QStringLiteral("例如 早班")));
    _main = new QPushButton(QStringLiteral("开班"));
    _main->setObjectName(QStringLiteral("shiftOpenButton"));
    _main->setProperty("role", QStringLiteral("primary"));
    // Reflects a submission still in flight if a render happens during it.
    _main->setEnabled(!_submitting);
    connect(_main, &QPushButton::clicked, this, [this] { _openShift(); });
    layout->addWidget(_main);
    return view;
}

QWidget* ShiftSheet::_activeView(const PosShiftState& state) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("shiftActiveView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    const PosShift& shift = *state.shift;
    QWidget* info = sheetCard(QStringLiteral("shiftCard"), AppTheme::border);
    auto* infoLayout = new QHBoxLayout(info);
    infoLayout->setContentsMargins(14, 12, 14, 12);
    infoLayout->setSpacing(10);
    infoLayout->addWidget(iconLabel(QStringLiteral("person"), AppTheme::brand));
    // Without an admin name, the line falls back to a generic operator text.
    auto* who = textLabel(QStringLiteral("%1  ·  %2 开班")
                              .arg(shift.adminName.value_or(QStringLiteral("本机操作员")),
                                   shift.startTime),
                          14, AppTheme::text);
    who->setObjectName(QStringLiteral("shiftOperatorLine"));
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(who);
    if (shift.notes) {
        column->addWidget(noteLabel(*shift.notes));
    }
    infoLayout->addLayout(column, 1);
    auto* opening = textLabel(QStringLiteral("期初 %1").arg(yuanText(shift.openingCash)), 14,
                              AppTheme::mutedText);
    opening->setObjectName(QStringLiteral("shiftOpeningCash"));
    // The opening figure does not wrap, so it stays on one line beside the operator column.
    opening->setWordWrap(false);
    infoLayout->addWidget(opening);
    layout->addWidget(info);

    // Without a summary no block is shown and _summaryBlock stays null.
    if (state.summary) {
        _summaryBlock = new ShiftSummaryBlock(*state.summary);
        layout->addWidget(_summaryBlock);
    }
    layout->addWidget(
        _form(QStringLiteral("实点现金（元）"), QStringLiteral("点完钱填这里"), QString()));
    _main = new QPushButton(QStringLiteral("交班"));
    _main->setObjectName(QStringLiteral("shiftCloseButton"));
    _main->setProperty("role", QStringLiteral("primary"));
    _main->setEnabled(!_submitting);
    connect(_main, &QPushButton::clicked, this, [this] { _closeShift(); });
    layout->addWidget(_main);
    return view;
}

QWidget* ShiftSheet::_closedView(const PosShiftClosed& closed) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("shiftClosedView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    // The warning follows the reconciliation's difference, the figure shown the shift's own.
    // A few jiao off is worth a look, not an alarm: red only beyond what a shop calls large.
    const bool abnormal = closed.summary.cashDifferenceAbnormal();
    const bool large =
        abnormal && Money::fromYuan(std::abs(*closed.summary.cashDifference)) > kLargeDifference;
    const QRgb tone = large ? AppTheme::error : abnormal ? kCaution : AppTheme::brandDark;
    QWidget* result = sheetCard(QStringLiteral("shiftClosedCard"),
                                abnormal ? tone : AppTheme::border);
    result->setProperty("abnormal", abnormal);
    auto* resultLayout = new QVBoxLayout(result);
    resultLayout->setContentsMargins(16, 14, 16, 14);
    resultLayout->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(iconLabel(QStringLiteral("check_circle"), AppTheme::brand));
    top->addWidget(textLabel(QStringLiteral("已交班"), 15, AppTheme::text, true));
    top->addStretch(1);
    resultLayout->addLayout(top);
    auto* difference = textLabel(
        QStringLiteral("现金差异 %1").arg(yuanText(closed.shift.cashDifference.value_or(0))), 24,
        tone, true);
    difference->setObjectName(QStringLiteral("shiftDifference"));
    resultLayout->addWidget(difference);
    if (abnormal) {
        auto* warning = textLabel(large ? QStringLiteral("差异较大，请核对现金与收款记录")
                                        : QStringLiteral("有差异，请核对现金与收款记录"),
                                  13, tone);
        warning->setObjectName(QStringLiteral("shiftDifferenceWarning"));
        resultLayout->addWidget(warning);
    }
    if (closed.shift.notes) {
        resultLayout->addWidget(noteLabel(*closed.shift.notes));
    }
    layout->addWidget(result);

    _summaryBlock = new ShiftSummaryBlock(closed.summary);
    layout->addWidget(_summaryBlock);

    // The slip for the till's envelope, printed or kept as a PDF.
    layout->addWidget(createSlipActions(
        [closed, shopLine = _shopLine] {
            return closedShiftSlip(closed.shift, closed.summary, shopLine,
                                   QDateTime::currentDateTime());
        },
        SlipPaper::receipt80mm));

    _main = new QPushButton(QStringLiteral("完成"));
    _main->setObjectName(QStringLiteral("shiftDoneButton"));
    _main->setProperty("role", QStringLiteral("primary"));
    // Clears the result and re-renders without a reload, so the view falls back to open or active
    // from the last loaded state.
    connect(_main, &QPushButton::clicked, this, [this] {
        _closedResult.reset();
        _render();
    });
    layout->addWidget(_main);
    return view;
}

QCoro::Task<> showShiftSheet(QWidget* context, ApiClient& api, QString shopLine) {
    // The factory holds a reference to api, so the client must outlive the sheet it creates.
    return presentSheet(context, [&api, shopLine] { return new ShiftSheet(api, shopLine); });
}
