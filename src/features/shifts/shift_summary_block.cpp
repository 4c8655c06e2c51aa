/*
 * Builds a widget that shows a reconciliation as a bold title over a two-column grid of label and
 * value, with the rows taken from summaryRows. The row list is kept after construction, so
 * title(), rows() and valueOf() answer from the same rows the labels were built from rather than
 * by reading the widgets back.
 */
#include "features/shifts/shift_summary_block.h"

#include "core/theme/app_theme.h"
#include "core/theme/plain_text.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

ShiftSummaryBlock::ShiftSummaryBlock(const PosShiftSummary& summary, const QString& title,
                                     QWidget* parent)
    : QWidget(parent), _title(title), _rows(summaryRows(summary)) {
    setObjectName(QStringLiteral("shiftSummaryBlock"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* heading = plainLabel(title);
    heading->setObjectName(QStringLiteral("summaryTitle"));
    heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700; color: %1;")
                               .arg(AppTheme::css(AppTheme::text)));
    layout->addWidget(heading);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(0, 1);
    // Counts grid rows, not summary rows: a separator takes a grid row of its own spanning both
    // columns, so a summary with one separator ends one grid row further down than it has entries.
    int line = 0;
    for (const SummaryRow& row : _rows) {
        if (row.separatorBefore) {
            auto* rule = new QFrame;
            rule->setFixedHeight(1);
            rule->setStyleSheet(
                QStringLiteral("background: %1;").arg(AppTheme::css(AppTheme::border)));
            grid->addWidget(rule, line++, 0, 1, 2);
        }
        auto* label = plainLabel(row.label);
        label->setStyleSheet(QStringLiteral("font-size: 14px; color: %1;")
                                 .arg(AppTheme::css(AppTheme::mutedText)));
        auto* value = plainLabel(row.value);
        value->setObjectName(QStringLiteral("summaryValue"));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Only the value label carries the emphasis: strong gives 17px at weight 700 against 14px
        // at 500, and warn changes only the colour, so a row can be large, coloured, both or
        // neither.
        value->setStyleSheet(
            QStringLiteral("font-size: %1px; font-weight: %2; color: %3;")
                .arg(row.strong ? 17 : 14)
                .arg(row.strong ? 700 : 500)
                .arg(AppTheme::css(row.warn ? AppTheme::warning : AppTheme::text)));
        grid->addWidget(label, line, 0);
        grid->addWidget(value, line, 1);
        ++line;
    }
    layout->addLayout(grid);
}

// Returns the first row whose label matches exactly. Labels that carry a count, such as the refund
// row, must be asked for with that count in them, e.g. "退款（2 笔）".
std::optional<QString> ShiftSummaryBlock::valueOf(const QString& label) const {
    for (const SummaryRow& row : _rows) {
        if (row.label == label) {
            return row.value;
        }
    }
    return std::nullopt;
}
