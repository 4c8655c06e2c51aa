/*
 * Lets a cashier choose how many of a member's points pay part of an order. The constructor shows
 * a loading frame and starts _load, which asks the repository for a preview. Its answer replaces
 * that frame with either the ready form or a note that points are not available. In the ready form
 * every edit of the points field clears the message and recomputes the deduction and receivable
 * labels. Confirming checks the preview's limit and the amount due before the chosen count goes to
 * the overlay host, and showPointsSheet turns that result back into a count.
 */
#include "features/members/points_sheet.h"

#include "core/api/api_exception.h"
#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/busy_indicator.h"
#include "core/theme/plain_text.h"
#include "features/common/sheet_frame.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

// Every frame the sheet shows carries this title.
const QString kTitle = QStringLiteral("积分抵扣");
// Longer counts cannot be meant, and far longer ones would no longer read as a number.
constexpr int kPointsMaxLength = 12;
// Informational figures and their panels; the theme has no blue or pale tints yet.
constexpr QRgb kInfoBlue = 0xff2563eb;
constexpr QRgb kInfoPanel = 0xffeff6ff;
constexpr QRgb kErrorPanel = 0xfffef2f2;

// Builds a plain label with size and color in one style sheet; bold adds the weight rule,
// otherwise the third placeholder is filled with an empty string.
QLabel* label(const QString& text, int size, QRgb color, bool bold = false) {
    auto* result = plainLabel(text);
    result->setStyleSheet(
        QStringLiteral("font-size: %1px; color: %2; %3")
            .arg(size)
            .arg(AppTheme::css(color), bold ? QStringLiteral("font-weight: 600;") : QString()));
    return result;
}

// The name sits at the left, and the stretch between them pushes the value to the right edge.
QHBoxLayout* figureRow(const QString& name, QLabel* value) {
    auto* row = new QHBoxLayout;
    row->addWidget(label(name, 14, AppTheme::mutedText));
    row->addStretch(1);
    row->addWidget(value);
    return row;
}

// The selector names the frame by its object name, so the background and rounding stay on the
// frame and do not reach the labels inside it, which are QFrames too.
QFrame* panel(QRgb background, const QString& objectName) {
    auto* frame = new QFrame;
    frame->setObjectName(objectName);
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }")
                             .arg(objectName, AppTheme::css(background)));
    return frame;
}

// Outlined in the brand color; the disabled rule greys text and border, as on the all button when
// the preview allows no points.
QPushButton* smallButton(const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid %1; "
                       "border-radius: 8px; padding: 4px 12px; font-size: 13px; }"
                       "QPushButton:disabled { color: %2; border-color: %3; }")
            .arg(AppTheme::css(AppTheme::brand), AppTheme::css(AppTheme::disabledText),
                 AppTheme::css(AppTheme::border)));
    return button;
}

}  // namespace

PointsSheet::PointsSheet(Money amountDue, qint64 memberId, qint64 usedPoints,
                         PosPointsRepository repository, QWidget* parent)
    : QWidget(parent),
      _amountDue(amountDue),
      _memberId(memberId),
      _usedPoints(usedPoints),
      _repository(repository),
      _layout(new QVBoxLayout(this)),
      _field(new QLineEdit(this)) {
    setObjectName(QStringLiteral("pointsSheet"));
    _layout->setContentsMargins(0, 0, 0, 0);

    _field->setObjectName(QStringLiteral("pointsField"));
    // Digits only, so points() never sees a sign or a decimal point; with at most twelve digits
    // the value always fits a qint64.
    _field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), _field));
    _field->setMaxLength(kPointsMaxLength);
    _field->setInputMethodHints(Qt::ImhDigitsOnly);
    // The unit label is laid over the right end of the field by a layout on the field itself; the
    // 36 px right text margin keeps typed digits from running under it.
    auto* suffix = label(QStringLiteral("积分"), 14, AppTheme::mutedText);
    suffix->setParent(_field);
    auto* suffixLayout = new QHBoxLayout(_field);
    suffixLayout->setContentsMargins(0, 0, 12, 0);
    suffixLayout->addStretch(1);
    suffixLayout->addWidget(suffix);
    _field->setTextMargins(0, 0, 36, 0);
    // Hidden until the ready form takes it into its body; the loading and unavailable frames never
    // show it.
    _field->hide();
    // A count chosen earlier is put back. It is set before the textChanged connection below, so no
    // refresh runs while nothing exists to refresh.
    if (usedPoints > 0) {
        _field->setText(QString::number(usedPoints));
    }
    // Any edit, typed or made by the two buttons, drops the old message and recomputes the
    // figures; _refresh does nothing until the ready form exists.
    connect(_field, &QLineEdit::textChanged, this, [this] {
        _setMessage(QString());
        _refresh();
    });

    // The loading frame must exist before the preview is asked for, since _load replaces whatever
    // frame is current.
    _showLoading();
    _load();
}

qint64 PointsSheet::points() const {
    bool ok = false;
    // Empty text fails to parse and gives 0, as does "0"; e.g. "150" gives 150.
    const qint64 value = _field->text().toLongLong(&ok);
    return ok && value > 0 ? value : 0;
}

Money PointsSheet::deduction() const {
    // The ratio helper takes the optional preview itself, so this can be asked before the preview
    // has arrived.
    return pointsDeductionFee(points(), PosPointsPreview::ratioInUse(_preview));
}

Money PointsSheet::receivable() const {
    // Clamped at zero: with 10.00 due and a 12.00 deduction the receivable is 0.00, not -2.00.
    const Money rest = _amountDue - deduction();
    return rest < Money() ? Money() : rest;
}

QCoro::Task<> PointsSheet::_load() {
    // The guard tells whether the sheet was destroyed while the preview was awaited, and the
    // repository is copied into the coroutine so the call does not depend on the sheet's member.
    QPointer<PointsSheet> self(this);
    PosPointsRepository repository = _repository;
    std::optional<PosPointsPreview> answer;
    QString failure;
    // Service errors give their message and other standard exceptions their what() text; either
    // way the failure ends up in _message for the unavailable note.
    try {
        answer = co_await repository.preview(_memberId, _amountDue, _usedPoints);
    } catch (const ApiException& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;  // the sheet closed meanwhile
    }
    // Only the success path stores the preview; on failure _preview stays empty and _message
    // carries the reason.
    _loading = false;
    if (answer) {
        _preview = answer;
    } else {
        _message = failure;
    }
    // A preview that arrived with points switched off also leads to the unavailable note, with its
    // default text since _message is empty then.
    if (_preview && _preview->pointsEnabled) {
        _showReady();
    } else {
        _showUnavailable();
    }
}

void PointsSheet::_setPoints(qint64 points) {
    // Zero or less empties the field rather than writing "0". The message is cleared here as well,
    // because setting the text the field already holds emits no textChanged.
    _field->setText(points > 0 ? QString::number(points) : QString());
    _setMessage(QString());
}

void PointsSheet::_confirm() {
    // Nothing can be confirmed before a preview has arrived.
    if (!_preview) {
        return;
    }
    const qint64 chosen = points();
    const qint64 allowed = _preview->maxDeductionPoints;
    // E.g. with a limit of 500, typing 600 shows the limit and keeps the sheet open.
    if (chosen > allowed) {
        _setMessage(QStringLiteral("本单最多可用 %1 积分抵扣").arg(allowed));
        return;
    }
    // Checked after the limit, so a count within it is still refused when its worth exceeds what
    // this order owes.
    if (deduction() > _amountDue) {
        _setMessage(QStringLiteral("抵扣金额不能超过本单应付金额"));
        return;
    }
    // Zero passes both checks and is returned as a choice of no points, distinct from closing the
    // sheet.
    OverlayHost::finish(this, chosen);
}

void PointsSheet::_replaceFrame(SheetFrame* frame) {
    // Only the preview's answer replaces a frame, never one of the frame's own buttons,
    // so the old frame can go at once.
    delete _frame;
    // The first call finds no frame to delete; each new frame is added to a layout that then holds
    // only it.
    _frame = frame;
    _layout->addWidget(frame);
}

void PointsSheet::_showLoading() {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    auto* spinner = new BusyIndicator(AppTheme::color(AppTheme::brand), 32);
    spinner->setObjectName(QStringLiteral("pointsSpinner"));
    layout->addStretch(1);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    layout->addStretch(1);
    SheetFrameOptions options;
    options.title = kTitle;
    options.child = body;
    options.primaryLabel = QStringLiteral("确定");
    _replaceFrame(new SheetFrame(std::move(options)));
}

void PointsSheet::_showUnavailable() {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    // The service's failure text wins; the default note covers a preview that says points are
    // switched off.
    const QString text = _message.isEmpty()
                             ? QStringLiteral("本店未启用积分抵扣，请联系店长开启后再使用。")
                             : _message;
    auto* note = label(text, 15, AppTheme::mutedText);
    note->setObjectName(QStringLiteral("pointsUnavailable"));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    layout->addStretch(1);
    layout->addWidget(note);
    layout->addStretch(1);
    SheetFrameOptions options;
    options.title = kTitle;
    options.child = body;
    options.primaryLabel = QStringLiteral("知道了");
    // Its only button closes the sheet without a result; the secondary button is hidden.
    options.onPrimary = [this] { OverlayHost::dismiss(this); };
    options.hideSecondary = true;
    _replaceFrame(new SheetFrame(std::move(options)));
}

void PointsSheet::_showReady() {
    // Only reached with a preview present, from _load's ready branch.
    const PosPointsPreview& preview = *_preview;
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* figures = panel(AppTheme::pageBackground, QStringLiteral("pointsFigures"));
    auto* figuresLayout = new QVBoxLayout(figures);
    figuresLayout->setContentsMargins(16, 12, 16, 12);
    figuresLayout->setSpacing(8);
    auto* available = label(QString::number(preview.memberPoints), 14, AppTheme::text, true);
    available->setObjectName(QStringLiteral("pointsAvailable"));
    auto* ratio =
        label(QStringLiteral("%1 积分抵 1 元").arg(preview.ratioInUse()), 14, AppTheme::text, true);
    ratio->setObjectName(QStringLiteral("pointsRatio"));
    auto* most = label(QStringLiteral("%1 分（¥%2）")
                           .arg(preview.maxDeductionPoints)
                           .arg(preview.maxAmountLabel()),
                       14, kInfoBlue, true);
    most->setObjectName(QStringLiteral("pointsMost"));
    figuresLayout->addLayout(figureRow(QStringLiteral("可用积分"), available));
    figuresLayout->addLayout(figureRow(QStringLiteral("抵扣比例"), ratio));
    figuresLayout->addLayout(figureRow(QStringLiteral("本单最多可抵"), most));
    layout->addWidget(figures);

    auto* useRow = new QHBoxLayout;
    useRow->setSpacing(8);
    useRow->addWidget(label(QStringLiteral("使用积分"), 15, AppTheme::text, true));
    useRow->addStretch(1);
    _allButton = smallButton(QStringLiteral("全部抵扣"), QStringLiteral("pointsAll"));
    // With a limit below one point there is nothing to fill in, so the button is disabled.
    _allButton->setEnabled(preview.maxDeductionPoints >= 1);
    _noneButton = smallButton(QStringLiteral("不使用"), QStringLiteral("pointsNone"));
    useRow->addWidget(_allButton);
    useRow->addWidget(_noneButton);
    layout->addLayout(useRow);
    // Reads the preview again at click time rather than capturing the limit.
    connect(_allButton, &QPushButton::clicked, this,
            [this] { _setPoints(_preview ? _preview->maxDeductionPoints : 0); });
    connect(_noneButton, &QPushButton::clicked, this, [this] { _setPoints(0); });

    _field->setPlaceholderText(
        QStringLiteral("本单最多可用 %1 分").arg(preview.maxDeductionPoints));
    // The layout moves the sheet's field into this body, where it is shown from now on.
    layout->addWidget(_field);
    _field->show();

    auto* result = panel(kInfoPanel, QStringLiteral("pointsResult"));
    auto* resultLayout = new QVBoxLayout(result);
    resultLayout->setContentsMargins(16, 12, 16, 12);
    resultLayout->setSpacing(8);
    // Left empty here; _refresh fills both figures at the end of this method and after every edit.
    _deductionLabel = label(QString(), 15, AppTheme::error, true);
    _deductionLabel->setObjectName(QStringLiteral("pointsDeduction"));
    _receivableLabel = label(QString(), 17, kInfoBlue, true);
    _receivableLabel->setObjectName(QStringLiteral("pointsReceivable"));
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::css(AppTheme::border)));
    resultLayout->addLayout(figureRow(QStringLiteral("积分抵扣"), _deductionLabel));
    resultLayout->addWidget(line);
    resultLayout->addLayout(figureRow(QStringLiteral("本单应收"), _receivableLabel));
    layout->addWidget(result);

    // Starts visible and empty; the _setMessage call below hides it until there is something to
    // say.
    _messageBox = plainLabel();
    _messageBox->setObjectName(QStringLiteral("pointsMessage"));
    _messageBox->setWordWrap(true);
    _messageBox->setStyleSheet(
        QStringLiteral("background: %1; color: %2; border-radius: 8px; padding: 10px 12px; "
                       "font-size: 14px;")
            .arg(AppTheme::css(kErrorPanel), AppTheme::css(AppTheme::error)));
    layout->addWidget(_messageBox);
    layout->addStretch(1);

    SheetFrameOptions options;
    options.title = kTitle;
    options.child = body;
    // The trailing text shows the amount due this sheet was opened with.
    options.trailing = QStringLiteral("折后 %1").arg(_amountDue.display());
    options.primaryLabel = QStringLiteral("确定抵扣");
    options.onPrimary = [this] { _confirm(); };
    _replaceFrame(new SheetFrame(std::move(options)));
    // Syncs the new message box with any message already stored, hiding it when there is none.
    _setMessage(_message);
    _refresh();
    // Focus goes to the field so the cashier can type a count at once.
    _field->setFocus(Qt::OtherFocusReason);
}

void PointsSheet::_setMessage(const QString& message) {
    // The text is kept even before the ready form exists, so _showReady can show it later.
    _message = message;
    if (_messageBox) {
        _messageBox->setText(message);
        _messageBox->setVisible(!message.isEmpty());
    }
}

void PointsSheet::_refresh() {
    if (!_deductionLabel) {
        return;  // the figures exist only once points are known to be in use
    }
    // The button that clears the count appears only once some points are entered.
    _noneButton->setVisible(points() > 0);
    _deductionLabel->setText(deduction().reductionDisplay());
    _receivableLabel->setText(receivable().display());
}

QCoro::Task<std::optional<qint64>> showPointsSheet(QWidget* context, ApiClient& api,
                                                   qint64 usedPoints, qint64 memberId,
                                                   Money amountDue) {
    // Without an overlay host above the context there is nowhere to show the sheet, which reads as
    // no choice.
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        co_return std::nullopt;
    }
    auto* sheet = new PointsSheet(amountDue, memberId, usedPoints, PosPointsRepository(api));
    OverlayOptions options;
    options.kind = OverlayKind::Sheet;
    options.height = PointsSheet::kSheetHeight;
    // An empty result means the sheet was closed without a choice.
    const auto result = co_await host->present(sheet, options);
    if (!result) {
        co_return std::nullopt;
    }
    // Only a qint64 result counts as a choice; a result of any other type is treated as no choice.
    if (const auto* points = std::any_cast<qint64>(&*result)) {
        co_return *points;
    }
    co_return std::nullopt;
}
