#pragma once

#include "data/models/pos_shift.h"
#include "data/repositories/pos_shift_repository.h"
#include "features/common/async_kit.h"
#include "features/common/sheet_widget.h"

#include <QDate>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class ApiClient;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class PayBreakdownChart;
class ShiftSummaryBlock;

// One shift in the daily report: who, when, and the cash of its till.
class DailyShiftRow : public QWidget {
    Q_OBJECT
public:
    explicit DailyShiftRow(const PosShift& shift, QWidget* parent = nullptr);

    // The row's texts in order: heading, status, times, cash figures.
    const QStringList& texts() const { return _texts; }
    // A difference of a fen or more: red border and figure.
    bool isAbnormal() const { return _abnormal; }

private:
    QStringList _texts;
    bool _abnormal = false;
};

// The totals of one chosen day and every shift opened that day.
class DailyReportSheet : public SheetWidget {
    Q_OBJECT
public:
    // `shopLine` names the shop and store on the printed report.
    explicit DailyReportSheet(ApiClient& api, QString shopLine = {}, QWidget* parent = nullptr);

    QDate day() const { return _day; }
    bool isLoading() const { return _loads.stale(); }
    const std::optional<QString>& error() const { return _error; }
    const std::optional<PosDailyReport>& report() const { return _report; }
    QPushButton* dayButton() const { return _dayButton; }
    ShiftSummaryBlock* summaryBlock() const { return _summaryBlock; }
    // The takings by payment method beside the figures; null without a report.
    PayBreakdownChart* chart() const { return _chart; }
    QList<DailyShiftRow*> shiftRows() const;
    QWidget* body() const { return _body; }

    // Shows `day` and loads its report; an answer for a day no longer chosen is dropped.
    void showDay(QDate day);

    QSize sizeHint() const override;

    QCoro::Task<> _load();
    QCoro::Task<> _pickDay();

private:
    void _render();
    QWidget* _reportView(const PosDailyReport& report);

    PosShiftRepository _repository;
    QString _shopLine;
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _bodyLayout;
    QWidget* _body = nullptr;
    QPushButton* _dayButton;
    ShiftSummaryBlock* _summaryBlock = nullptr;
    PayBreakdownChart* _chart = nullptr;

    QDate _day;
    LatestLoad _loads;
    std::optional<QString> _error;
    std::optional<PosDailyReport> _report;
};

QCoro::Task<> showDailyReportSheet(QWidget* context, ApiClient& api, QString shopLine = {});
