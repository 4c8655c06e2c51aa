#pragma once

#include "data/models/pos_shift.h"

#include <QList>
#include <QStringList>
#include <QWidget>

class QChartView;
class QLabel;

// A day's takings by payment method as horizontal bars, each named with its amount, to sit
// beside the figures of a white sheet. The chart is built only once there is something to show;
// until then a grey "暂无收款" stands in its place.
class PayBreakdownChart : public QWidget {
    Q_OBJECT
public:
    explicit PayBreakdownChart(QWidget* parent = nullptr);

    void setBreakdown(const QList<PosPayBreakdown>& breakdown);

    // What the chart shows, top to bottom, read back from the chart itself: each bar's name
    // ("微信 ¥120.50") and its length in fen. Empty while "暂无收款" shows.
    QStringList shownLabels() const;
    QList<qint64> shownFen() const;
    bool showsEmptyText() const;
    QChartView* chartView() const { return _view; }  // none until the first takings

private:
    void _ensureView();

    QLabel* _empty;
    QChartView* _view = nullptr;
};
