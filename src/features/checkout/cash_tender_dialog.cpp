/*
 * Asks how much cash the customer handed over for a due amount, shows the change or the shortfall
 * while the cashier types, and gives back the amount only when it covers what is due. The
 * constructor builds the field, the suggested-note buttons and the change labels; every edit of
 * the field runs _sync, which also decides whether confirming is allowed. Enter and the confirm
 * button both go through _confirmTender, which checks again through tendered() and finishes the
 * overlay with the Money. showCashTenderDialog presents the dialog through the window's
 * OverlayHost and turns its result back into a Money.
 */
#include "features/checkout/cash_tender_dialog.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "features/common/sheet_parts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// No customer hands over this much more than is due; a barcode scanned into the field by
// mistake (its first digits, then Enter) would, and must not book a sale with a fortune of
// change.
constexpr Money kMostOver(1'000'000);

// The smallest multiple of `step` fen that is not below `amount`.
Money roundUpTo(Money amount, qint64 step) {
    // Example: 2350 fen (¥23.50) with a step of 1000 leaves a rest of 350, giving 2350 - 350 +
    // 1000 = 3000, i.e. ¥30.
    const qint64 fen = amount.fen();
    const qint64 rest = fen % step;
    return rest == 0 ? amount : Money(fen - rest + step);
}

}  // namespace

std::vector<Money> cashTenderSuggestions(Money due) {
    std::vector<Money> out{due};
    // A zero or negative due gets only itself, with no rounded notes.
    if (due <= Money(0)) {
        return out;
    }
    // Steps are in fen (¥10, ¥50, ¥100). For a due of 5000 the ¥10 and ¥50 roundings both equal
    // the due and are dropped, so the result is {5000, 10000}.
    for (const qint64 step : {1000, 5000, 10000}) {
        const Money note = roundUpTo(due, step);
        if (std::find(out.begin(), out.end(), note) == out.end()) {
            out.push_back(note);
        }
    }
    // Every rounding is at least the due, so after sorting the exact amount stays first; the
    // constructor relies on this to label index 0 as the exact amount.
    std::sort(out.begin(), out.end());
    return out;
}

CashTenderDialog::CashTenderDialog(Money due, QWidget* parent)
    : QWidget(parent),
      _due(due),
      // The one control that takes the keyboard, so the dialog opens with the digits going
      // there; the due amount stands selected and the first digit replaces it.
      _field(new QLineEdit(due.yuan())),
      _change(new QLabel),
      _changeCaption(new QLabel),
      _confirm(new QPushButton(QStringLiteral("确认收款"))) {
    setObjectName(QStringLiteral("cashTenderDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(10);
    layout->addWidget(dialogTitleLabel(QStringLiteral("现金收款")));
    QLabel* dueLine = sheetLabel(QStringLiteral("应收 %1").arg(due.display()), 16,
                                 AppTheme::text, true);
    dueLine->setObjectName(QStringLiteral("tenderDue"));
    layout->addWidget(dueLine);

    layout->addWidget(sheetLabel(QStringLiteral("实收"), 13, AppTheme::labelText));
    _field->setObjectName(QStringLiteral("tenderField"));
    _field->setAccessibleName(QStringLiteral("实收"));
    _field->setInputMethodHints(Qt::ImhFormattedNumbersOnly | Qt::ImhNoPredictiveText);
    // Digits with at most two decimals; anything else never reaches the figure.
    _field->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,9}(\\.[0-9]{0,2})?")), _field));
    _field->setStyleSheet(QStringLiteral("font-size: 22px; min-height: 44px;"));
    _field->selectAll();
    layout->addWidget(_field);

    // Two to a row: four in one row of the dialog's width cut "¥23.50 正好" short.
    auto* quick = new QGridLayout;
    quick->setSpacing(8);
    quick->setColumnStretch(0, 1);
    quick->setColumnStretch(1, 1);
    const std::vector<Money> notes = cashTenderSuggestions(due);
    for (size_t i = 0; i < notes.size(); ++i) {
        const Money note = notes[i];
        auto* button = new QPushButton(i == 0 ? QStringLiteral("%1 正好").arg(note.display())
                                              : note.display());
        button->setObjectName(QStringLiteral("tenderQuick%1").arg(i));
        button->setProperty("role", QStringLiteral("secondary"));
        button->setCursor(Qt::PointingHandCursor);
        // The keyboard stays in the field, so the next digit still lands there.
        button->setFocusPolicy(Qt::NoFocus);
        // setText fires textChanged, so _sync updates the change at once; focus goes back to the
        // field so typing continues there.
        connect(button, &QPushButton::clicked, this, [this, note] {
            _field->setText(note.yuan());
            _field->setFocus();
        });
        // Fills the grid row by row, two columns wide: four suggestions make a 2×2 block.
        quick->addWidget(button, static_cast<int>(i) / 2, static_cast<int>(i) % 2);
    }
    layout->addLayout(quick);

    auto* changeRow = new QVBoxLayout;
    changeRow->setSpacing(0);
    _changeCaption->setObjectName(QStringLiteral("tenderChangeCaption"));
    _changeCaption->setAlignment(Qt::AlignCenter);
    _change->setObjectName(QStringLiteral("tenderChange"));
    _change->setAlignment(Qt::AlignCenter);
    changeRow->addWidget(_changeCaption);
    changeRow->addWidget(_change);
    layout->addSpacing(4);
    layout->addLayout(changeRow);
    layout->addSpacing(6);

    _confirm->setObjectName(QStringLiteral("tenderConfirm"));
    _confirm->setProperty("role", QStringLiteral("primary"));
    _confirm->setCursor(Qt::PointingHandCursor);
    // Like the quick buttons, confirm and back never take focus, so Enter and the digits keep
    // going to the field.
    _confirm->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(_confirm);
    auto* back = new QPushButton(QStringLiteral("返回"));
    back->setObjectName(QStringLiteral("tenderCancel"));
    back->setProperty("role", QStringLiteral("text"));
    back->setCursor(Qt::PointingHandCursor);
    back->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(back, 0, Qt::AlignHCenter);

    connect(_field, &QLineEdit::textChanged, this, [this] { _sync(); });
    connect(_field, &QLineEdit::returnPressed, this, [this] { _confirmTender(); });
    connect(_confirm, &QPushButton::clicked, this, [this] { _confirmTender(); });
    connect(back, &QPushButton::clicked, this, [this] { OverlayHost::dismiss(this); });
    // Runs once for the opening text, the due itself, so the dialog starts showing ¥0 change with
    // confirm enabled.
    _sync();
}

std::optional<Money> CashTenderDialog::tendered() const {
    const std::optional<Money> typed = Money::fromTyped(_field->text().trimmed());
    // Accepts only amounts from the due up to the due plus kMostOver; anything unparsable, short
    // or far over gives none.
    if (!typed || *typed < _due || *typed - _due > kMostOver) {
        return std::nullopt;
    }
    return typed;
}

void CashTenderDialog::_sync() {
    const std::optional<Money> typed = Money::fromTyped(_field->text().trimmed());
    const QString big = QStringLiteral("font-size: 40px; font-weight: 800; color: %1;");
    const QString small = QStringLiteral("font-size: 14px; color: %1;");
    // Checked before the covering case, because any amount too far over also covers the due and
    // would otherwise show as valid change.
    if (typed && *typed - _due > kMostOver) {
        _changeCaption->setText(QStringLiteral("实收金额过大，请核对"));
        _changeCaption->setStyleSheet(small.arg(AppTheme::css(AppTheme::error)));
        _change->setText(typed->display());
        _change->setStyleSheet(big.arg(AppTheme::css(AppTheme::error)));
        _confirm->setEnabled(false);
        return;
    }
    if (typed && *typed >= _due) {
        _changeCaption->setText(QStringLiteral("找零"));
        _changeCaption->setStyleSheet(small.arg(AppTheme::css(AppTheme::mutedText)));
        _change->setText((*typed - _due).display());
        _change->setStyleSheet(big.arg(AppTheme::css(AppTheme::brand)));
        _confirm->setEnabled(true);
        return;
    }
    // Too little is never shown as a negative change: it says what is still missing.
    _changeCaption->setText(QStringLiteral("还差"));
    _changeCaption->setStyleSheet(small.arg(AppTheme::css(AppTheme::error)));
    // Text that does not parse counts as zero, so the whole due is shown as missing.
    _change->setText((_due - typed.value_or(Money(0))).display());
    _change->setStyleSheet(big.arg(AppTheme::css(AppTheme::error)));
    _confirm->setEnabled(false);
}

void CashTenderDialog::_confirmTender() {
    // Checks again here because Enter reaches this even while the confirm button is disabled.
    if (const std::optional<Money> amount = tendered()) {
        OverlayHost::finish(this, *amount);
    }
}

QCoro::Task<std::optional<Money>> showCashTenderDialog(QWidget* context, Money due) {
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        // Without an overlay host nothing is shown, which reads the same as the cashier going
        // back.
        co_return std::nullopt;
    }
    auto* dialog = new CashTenderDialog(due);
    const std::optional<std::any> result =
        co_await host->present(dialog, {OverlayKind::Dialog, true, 0, 420});
    if (result) {
        // The pointer form of any_cast gives null when the result holds something other than a
        // Money, and that case also ends as none.
        if (const auto* amount = std::any_cast<Money>(&*result)) {
            co_return *amount;
        }
    }
    co_return std::nullopt;
}
