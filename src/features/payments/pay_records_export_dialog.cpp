/*
 * Builds the export progress overlay: a title, a count label, a progress bar and a cancel button
 * stacked top to bottom. The label stays hidden and the bar only shows activity until setProgress
 * first runs. That call reveals the label and moves the bar onto a fixed scale of steps. Pressing
 * cancel disables the button and emits cancelRequested; closing the dialog is left to whoever
 * listens.
 */
#include "features/payments/pay_records_export_dialog.h"

#include "core/theme/app_theme.h"
#include "core/theme/plain_text.h"
#include "features/common/sheet_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The bar's steps; counts of records can exceed what its int range holds.
constexpr int kSteps = 1000;

}  // namespace

PayRecordsExportDialog::PayRecordsExportDialog(QWidget* parent)
    : QWidget(parent),
      _label(plainLabel()),
      _bar(new QProgressBar),
      _cancel(new QPushButton(QStringLiteral("取消"))) {
    setObjectName(QStringLiteral("payRecordsExportDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 20, 16);
    layout->setSpacing(12);

    auto* title = dialogTitleLabel(QStringLiteral("导出CSV"));
    _label->setObjectName(QStringLiteral("payRecordsExportProgress"));
    _label->setStyleSheet(QStringLiteral("font-size: %1px; color: %2;")
                              .arg(AppTheme::dialogTextSize)
                              .arg(AppTheme::css(AppTheme::mutedText)));
    _bar->setObjectName(QStringLiteral("payRecordsExportBar"));
    _bar->setTextVisible(false);
    _cancel->setObjectName(QStringLiteral("payRecordsExportCancel"));
    _cancel->setProperty("role", QStringLiteral("text"));
    _cancel->setCursor(Qt::PointingHandCursor);
    connect(_cancel, &QPushButton::clicked, this, [this] {
        // Disabled at once so that repeated clicks emit cancelRequested only once while the export
        // winds down.
        _cancel->setEnabled(false);
        emit cancelRequested();
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(_cancel);
    layout->addWidget(title);
    layout->addWidget(_label);
    layout->addWidget(_bar);
    layout->addLayout(buttons);

    _label->hide();
    // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a fraction.
    _bar->setRange(0, 0);
}

void PayRecordsExportDialog::setProgress(qint64 done, qint64 total) {
    _label->setText(QStringLiteral("已导出 %1 / %2 笔").arg(done).arg(total));
    _label->setAccessibleName(_label->text());
    _label->show();
    _bar->setRange(0, kSteps);
    // Done 250 of a total of 1000 gives 250*1000/1000 = 250 steps. A done above total is clamped
    // to a full bar, and a total of 0 also shows the bar full. The product is taken in qint64
    // before dividing.
    _bar->setValue(total > 0 ? static_cast<int>(qMin(done, total) * kSteps / total) : kSteps);
}
