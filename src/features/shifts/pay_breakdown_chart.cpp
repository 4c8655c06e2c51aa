/*
 * Shows a day's takings per payment method as horizontal bars. The chart is built on the first
 * non-empty breakdown, and later calls refill that same series, bar set and axes. An empty
 * breakdown hides the chart and shows the muted label instead. The widget's fixed height and
 * accessible name follow whichever of the two is showing. shownLabels and shownFen read the chart
 * back in the service's order by undoing the reversal that setBreakdown applies.
 */
#include "features/shifts/pay_breakdown_chart.h"

#include "core/theme/app_theme.h"
#include "core/theme/plain_text.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

namespace {

// Fixed height of the widget while only the empty label shows.
constexpr int kEmptyHeight = 56;
// Axis names must differ; a repeated method's name takes zero-width spaces, which show nothing.
constexpr char16_t kInvisibleMark = 0x200B;

// Grows 14 px per bar within 180 to 220: two bars give 150 + 28 = 178, raised to 180; four give
// 206; five or more reach the 220 cap.
int chartHeight(qsizetype bars) {
    return std::clamp(150 + 14 * int(bars), 180, 220);
}

// First horizontal bar series of the view's chart; null when the view has not been built yet or
// holds no such series.
QHorizontalBarSeries* barsOf(const QChartView* view) {
    if (!view) {
        return nullptr;
    }
    for (QAbstractSeries* series : view->chart()->series()) {
        if (auto* bars = qobject_cast<QHorizontalBarSeries*>(series)) {
            return bars;
        }
    }
    return nullptr;
}

}  // namespace

// Starts in the empty state; the chart view is only created later, by _ensureView.
PayBreakdownChart::PayBreakdownChart(QWidget* parent)
    : QWidget(parent), _empty(plainLabel(QStringLiteral("暂无收款"), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setStyleSheet(
        QStringLiteral("color: %1; font-size: 14px;").arg(AppTheme::css(AppTheme::mutedText)));
    layout->addWidget(_empty);
    setFixedHeight(kEmptyHeight);
    setAccessibleName(_empty->text());
}

// Idempotent: only the first call builds the chart, so setBreakdown can call it every time.
void PayBreakdownChart::_ensureView() {
    if (_view) {
        return;
    }
    auto* chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(0, 4, 8, 4));

    // One series, bar set and pair of axes for the chart's life: each day refills them.
    auto* set = new QBarSet(QString());
    set->setColor(AppTheme::color(AppTheme::brand));
    set->setBorderColor(AppTheme::color(AppTheme::brand));
    auto* series = new QHorizontalBarSeries;
    series->append(set);
    series->setBarWidth(0.6);
    chart->addSeries(series);
    auto* categories = new QBarCategoryAxis;
    categories->setGridLineVisible(false);
    categories->setLineVisible(false);
    QFont labelFont = font();
    labelFont.setPixelSize(13);
    categories->setLabelsFont(labelFont);
    categories->setLabelsColor(AppTheme::color(AppTheme::text));
    chart->addAxis(categories, Qt::AlignLeft);
    series->attachAxis(categories);
    auto* values = new QValueAxis;
    // The value axis only scales the bars and stays hidden; each amount is read from its category
    // name instead.
    values->setVisible(false);
    chart->addAxis(values, Qt::AlignBottom);
    series->attachAxis(values);

    _view = new QChartView(chart, this);
    _view->setRenderHint(QPainter::Antialiasing);
    _view->setFrameShape(QFrame::NoFrame);
    _view->setBackgroundBrush(Qt::NoBrush);
    _view->setStyleSheet(QStringLiteral("background: transparent;"));
    _view->setFocusPolicy(Qt::NoFocus);
    layout()->addWidget(_view);
}

void PayBreakdownChart::setBreakdown(const QList<PosPayBreakdown>& breakdown) {
    // The view is hidden rather than deleted, so the next non-empty breakdown reuses it.
    if (breakdown.isEmpty()) {
        if (_view) {
            _view->hide();
        }
        _empty->show();
        setFixedHeight(kEmptyHeight);
        setAccessibleName(_empty->text());
        return;
    }
    _ensureView();
    // These lookups rely on _ensureView having attached exactly one series, one category axis and
    // one value axis.
    QChart* chart = _view->chart();
    QHorizontalBarSeries* series = barsOf(_view);
    QBarSet* set = series->barSets().constFirst();
    auto* categories = qobject_cast<QBarCategoryAxis*>(chart->axes(Qt::Vertical).constFirst());
    auto* values = qobject_cast<QValueAxis*>(chart->axes(Qt::Horizontal).constFirst());

    QList<qreal> lengths;
    QStringList names;
    QStringList spoken;
    qint64 lowest = 0;
    qint64 highest = 0;
    // The series puts its first category at the bottom: the list goes in from its end so that
    // it reads top to bottom in the service's order.
    for (auto entry = breakdown.crbegin(); entry != breakdown.crend(); ++entry) {
        const Money amount = cashFigure(entry->amount);
        // Bar lengths are in yuan: 12050 fen becomes 120.5.
        lengths << qreal(amount.fen()) / 100;
        QString name = QStringLiteral("%1 %2").arg(entry->label, amount.display());
        spoken.prepend(name);
        // Category names must be unique, so a repeated label-and-amount gets one more zero-width
        // mark each time: the second copy has one, the third two.
        while (names.contains(name)) {
            name += QChar(kInvisibleMark);
        }
        names << name;
        // Both bounds start at 0, so the axis always includes zero and a negative amount extends
        // it to the left.
        lowest = std::min(lowest, amount.fen());
        highest = std::max(highest, amount.fen());
    }
    // Old bars are dropped before appending, so a shorter day leaves no stale bars behind.
    set->remove(0, set->count());
    set->append(lengths);
    categories->clear();
    categories->append(names);
    // Room beyond the longest bar either way, and a span even when every amount is 0.
    const qreal low = qreal(lowest) / 100 * 1.05;
    qreal high = qreal(highest) / 100 * 1.05;
    if (high <= low) {
        high = low + 1;
    }
    values->setRange(low, high);

    _empty->hide();
    _view->show();
    setFixedHeight(chartHeight(breakdown.size()));
    // Screen readers hear the names in the service's order, because spoken was built by prepending
    // during the reverse walk.
    setAccessibleName(spoken.join(QStringLiteral("，")));
}

// Returns an empty list while no chart exists or it is hidden; otherwise it strips the marks and
// prepends, undoing the reversal to give the service's order.
QStringList PayBreakdownChart::shownLabels() const {
    QStringList labels;
    if (!barsOf(_view) || !_view->isVisibleTo(this)) {
        return labels;
    }
    for (QAbstractAxis* axis : _view->chart()->axes(Qt::Vertical)) {
        if (auto* categories = qobject_cast<QBarCategoryAxis*>(axis)) {
            for (QString name : categories->categories()) {
                labels.prepend(name.remove(QChar(kInvisibleMark)));
            }
        }
    }
    return labels;
}

// Converts bar lengths back to fen with rounding, so 120.5 gives 12050; prepending restores the
// service's order.
QList<qint64> PayBreakdownChart::shownFen() const {
    QList<qint64> fen;
    QHorizontalBarSeries* bars = barsOf(_view);
    if (!bars || bars->barSets().isEmpty() || !_view->isVisibleTo(this)) {
        return fen;
    }
    const QBarSet* set = bars->barSets().constFirst();
    for (int i = 0; i < set->count(); ++i) {
        fen.prepend(qRound64(set->at(i) * 100));
    }
    return fen;
}

bool PayBreakdownChart::showsEmptyText() const {
    return _empty->isVisibleTo(this);
}
