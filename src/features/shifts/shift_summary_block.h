#pragma once

#include "data/models/pos_shift.h"
#include "features/shifts/shift_summary_rows.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

// The reconciliation of a shift or a day, as label–value rows under a bold title.
class ShiftSummaryBlock : public QWidget {
    Q_OBJECT
public:
    explicit ShiftSummaryBlock(const PosShiftSummary& summary,
                               const QString& title = QStringLiteral("本班对账"),
                               QWidget* parent = nullptr);

    const QString& title() const { return _title; }
    const QList<SummaryRow>& rows() const { return _rows; }
    // The value shown beside `label`; none when the block has no such row.
    std::optional<QString> valueOf(const QString& label) const;

private:
    QString _title;
    QList<SummaryRow> _rows;
};
