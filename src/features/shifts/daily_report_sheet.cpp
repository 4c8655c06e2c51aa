/*
 * Shows one day's report in a scrolling sheet and prints it as an A4 slip. The day button opens a
 * picker, and a picked day goes through showDay, which stores _day and starts _load. _load fetches
 * that day's report, drops answers overtaken by a newer load, and stores either the report or the
 * error. _render then rebuilds the body as loading, failure, report or blank. _reportView lays out
 * the summary block, the payment chart, a note on order counts, one DailyShiftRow per shift and
 * the slip actions.
 */
#include "features/shifts/daily_report_sheet.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "features/common/day_picker.h"
#include "features/common/day_range.h"
#include "features/common/sheet_frame.h"
#include "features/common/sheet_parts.h"
#include "features/shifts/pay_breakdown_chart.h"
#include "features/shifts/slip_output.h"
#include "features/shifts/shift_summary_block.h"
#include "state/async_holder.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

namespace {

constexpr double kMaxHeightShare = 0.9;
const QString kOrderCountNote = QStringLiteral(
    "订单数只计已付款的销售单（含券核销）；充值和会员卡计入储值收入，不算订单。"
    "历史订单还列出待付款的单。");

}  // namespace

DailyShiftRow::DailyShiftRow(const PosShift& shift, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dailyShiftRow"));
    setAttribute(Qt::WA_StyledBackground);
    // One flag sets the dynamic property, the red border and the colour of the difference figure.
    _abnormal = shift.cashDifferenceAbnormal();
    setProperty("abnormal", _abnormal);
    setStyleSheet(QStringLiteral("QWidget#dailyShiftRow { background: white; border: 1px solid "
                                 "%1; border-radius: 12px; }")
                      .arg(AppTheme::css(_abnormal ? AppTheme::error : AppTheme::border)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(4);

    const QString heading = shiftOperatorName(shift);
    // An open shift's status uses the brand colour, a closed one muted text.
    const QString status = shift.isOpen() ? QStringLiteral("进行中") : QStringLiteral("已交班");
    auto* top = new QHBoxLayout;
    top->addWidget(sheetLabel(heading, 15, AppTheme::text, true), 1);
    auto* statusLabel =
        sheetLabel(status, 13, shift.isOpen() ? AppTheme::brand : AppTheme::mutedText);
    statusLabel->setObjectName(QStringLiteral("dailyShiftStatus"));
    top->addWidget(statusLabel);
    layout->addLayout(top);

    // A shift without an end time shows a dash after its start.
    const QString times = QStringLiteral("%1 ~ %2").arg(
        shift.startTime, shift.endTime.value_or(QStringLiteral("—")));
    layout->addWidget(sheetLabel(times, 13, AppTheme::mutedText));

    auto* cash = new QHBoxLayout;
    cash->setSpacing(14);
    // figures collects each cash text as its label is added, so texts() lists only what is shown;
    // for example, an open shift with no closing count and no difference has only the opening
    // figure.
    QStringList figures{QStringLiteral("期初 %1").arg(yuanText(shift.openingCash))};
    cash->addWidget(sheetLabel(figures.back(), 13, AppTheme::mutedText));
    if (shift.closingCash) {
        figures << QStringLiteral("实点 %1").arg(yuanText(*shift.closingCash));
        cash->addWidget(sheetLabel(figures.back(), 13, AppTheme::mutedText));
    }
    if (shift.cashDifference) {
        figures << QStringLiteral("差异 %1").arg(yuanText(*shift.cashDifference));
        // The difference is bold, and red on an abnormal shift.
        auto* difference = sheetLabel(figures.back(), 13,
                                     _abnormal ? AppTheme::error : AppTheme::mutedText, true);
        difference->setObjectName(QStringLiteral("dailyShiftDifference"));
        cash->addWidget(difference);
    }
    cash->addStretch(1);
    layout->addLayout(cash);
    _texts = QStringList{heading, status, times} + figures;
}

DailyReportSheet::DailyReportSheet(ApiClient& api, QString shopLine, QWidget* parent)
    : SheetWidget(parent),
      _repository(api),
      _shopLine(std::move(shopLine)),
      _bodyLayout(new QVBoxLayout),
      _dayButton(new QPushButton),
      _day(QDate::currentDate()) {
    setObjectName(QStringLiteral("dailyReportSheet"));
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 24);
    layout->setSpacing(16);
    auto* header = new QHBoxLayout;
    auto* title = sheetLabel(QStringLiteral("日结报表"), 20, AppTheme::text, true);
    title->setObjectName(QStringLiteral("sheetTitle"));
    _dayButton->setObjectName(QStringLiteral("dailyDayButton"));
    _dayButton->setProperty("role", QStringLiteral("text"));
    _dayButton->setIcon(icons::icon(QStringLiteral("calendar"), AppTheme::color(AppTheme::brand)));
    _dayButton->setCursor(Qt::PointingHandCursor);
    connect(_dayButton, &QPushButton::clicked, this, [this] { _pickDay(); });
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(_dayButton);
    layout->addLayout(header);
    // _render swaps bodies in and out of this layout, which the initializer list creates.
    layout->addLayout(_bodyLayout);
    layout->addStretch(1);
    // The header scrolls together with the body inside _scroll, whose content sizeHint measures.
    _scroll = sheetScrollArea(content, QStringLiteral("dailyContent"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_scroll);

    // Loading comes last, once the day button and the body layout exist, because its first _render
    // uses both.
    _load();
}

QSize DailyReportSheet::sizeHint() const {
    // The size comes from the scrolled content together with kMaxHeightShare.
    return scrollingSheetHint(this, _scroll->widget(), kMaxHeightShare);
}

QList<DailyShiftRow*> DailyReportSheet::shiftRows() const {
    // Empty before the first body exists; otherwise every DailyShiftRow under the current body.
    return _body ? _body->findChildren<DailyShiftRow*>() : QList<DailyShiftRow*>();
}

void DailyReportSheet::showDay(QDate day) {
    // The day is stored first, so the button shows it even before the report arrives.
    _day = day;
    _load();
}

QCoro::Task<> DailyReportSheet::_load() {
    const LatestLoad::Ticket ticket = _loads.begin(this);
    // The request uses a copy of the repository and the day read now, so a day picked meanwhile
    // does not change this request.
    PosShiftRepository repository = _repository;
    const QDate day = _day;
    // Clearing the error and rendering shows the loading body at once.
    _error.reset();
    _render();
    QCoro::Task<PosDailyReport> call = repository.daily(day);
    LatestLoad::Loaded<PosDailyReport> loaded = co_await LatestLoad::read(call);
    // Another day was chosen meanwhile: its own request will fill the body.
    if (!ticket.take()) {
        co_return;
    }
    if (loaded.value) {
        _report = std::move(loaded.value);
    } else {
        // On failure the last report stays in _report, but _render shows the error instead.
        _error = loaded.failure;
    }
    _render();
}

QCoro::Task<> DailyReportSheet::_pickDay() {
    const Liveness liveness(this);
    // The picker opens on the current day and is bounded by the earliest and latest pickable days.
    const std::optional<QDate> picked =
        co_await showDayPicker(this, _day, earliestPickableDay(), latestPickableDay());
    // A cancelled picker, or a sheet closed meanwhile, leaves the day as it was.
    if (!picked || !liveness) {
        co_return;
    }
    showDay(*picked);
}

void DailyReportSheet::_render() {
    // Every render relabels the button with _day, including while loading.
    _dayButton->setText(PosShiftRepository::dayText(_day));
    // Cleared first, so the accessors return null unless _reportView builds new ones for this
    // body.
    _summaryBlock = nullptr;
    _chart = nullptr;
    QWidget* next = nullptr;
    if (_loads.stale()) {
        next = loadingBody(QStringLiteral("daily"));
    } else if (_error) {
        next = failureBody(QStringLiteral("daily"), *_error, [this] { _load(); });
    } else if (_report) {
        next = _reportView(*_report);
    } else {
        // With no report, no error and no load pending, the body is blank.
        next = new QWidget;
    }
    replaceBody(_body, next, _bodyLayout);
    // The body's height changes with what it holds, so the sheet's size hint is asked for again.
    updateGeometry();
}

QWidget* DailyReportSheet::_reportView(const PosDailyReport& report) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("dailyReportView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    _summaryBlock = new ShiftSummaryBlock(report.summary, QStringLiteral("当天汇总"));
    _chart = new PayBreakdownChart;
    _chart->setObjectName(QStringLiteral("dailyChart"));
    _chart->setBreakdown(report.summary.payBreakdown);
    auto* figures = new QHBoxLayout;
    figures->setSpacing(20);
    // Summary and chart share the row in a 3 to 2 ratio, with the chart kept at the top.
    figures->addWidget(_summaryBlock, 3);
    figures->addWidget(_chart, 2, Qt::AlignTop);
    layout->addLayout(figures);
    // The day's 订单数 and the order history's 共 N 单 count different kinds; say which.
    auto* countNote = sheetLabel(kOrderCountNote, 12, AppTheme::mutedText);
    countNote->setObjectName(QStringLiteral("dailyOrderCountNote"));
    countNote->setWordWrap(true);
    layout->addWidget(countNote);

    layout->addSpacing(6);
    layout->addWidget(sheetLabel(QStringLiteral("当天班次"), 16, AppTheme::text, true));
    // This label is for a day without shifts; the loop below then adds no rows.
    if (report.shifts.isEmpty()) {
        auto* none = sheetLabel(QStringLiteral("当天没有开班记录"), 14, AppTheme::mutedText);
        none->setObjectName(QStringLiteral("dailyNoShifts"));
        layout->addWidget(none);
    }
    for (const PosShift& shift : report.shifts) {
        layout->addWidget(new DailyShiftRow(shift));
    }
    layout->addSpacing(4);
    // The slip function captures the day, report and shop line by value, so a later print uses
    // this render's data, while the print time is read when the slip is made.
    layout->addWidget(createSlipActions(
        [day = _day, report, shopLine = _shopLine] {
            return dailyReportSlip(day, report, shopLine, QDateTime::currentDateTime());
        },
        SlipPaper::a4));
    return view;
}

QCoro::Task<> showDailyReportSheet(QWidget* context, ApiClient& api, QString shopLine) {
    // The factory captures api by reference and shopLine by copy.
    return presentSheet(context, [&api, shopLine] { return new DailyReportSheet(api, shopLine); });
}
