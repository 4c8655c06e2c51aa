#pragma once

#include "data/models/pos_history_order.h"
#include "data/repositories/pos_history_repository.h"
#include "features/common/day_range.h"

#include "features/common/async_kit.h"
#include "features/common/sheet_widget.h"

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class ApiClient;
class Pager;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// One past order: amount, state and kind, what was in it, and a reprint for a counter order.
class HistoryOrderCard : public QWidget {
    Q_OBJECT
public:
    HistoryOrderCard(const PosHistoryOrder& order, bool reprinting, bool reprintBusy,
                     QWidget* parent = nullptr);

    qint64 orderId() const { return _orderId; }
    // Null for an order taken online.
    QPushButton* reprintButton() const { return _reprint; }
    QStringList texts() const;

signals:
    void reprintRequested();

private:
    qint64 _orderId;
    QPushButton* _reprint = nullptr;
};

// The shop's orders of a range of days, 20 to a page, searchable, with the receipt of a
// counter order printed again on request.
class HistorySheet : public SheetWidget {
    Q_OBJECT
public:
    explicit HistorySheet(ApiClient& api, QWidget* parent = nullptr);

    struct Filters {
        DayRange range;
        QString search;
        int page = 1;
        bool operator==(const Filters&) const = default;
    };

    const Filters& filters() const { return _filters; }
    bool isLoading() const { return _loads.stale(); }
    const std::optional<QString>& error() const { return _error; }
    const std::optional<PosHistoryPage>& page() const { return _page; }
    std::optional<qint64> reprintingId() const { return _reprintingId; }

    QLineEdit* searchField() const { return _search; }
    DayRangeBar* rangeBar() const { return _rangeBar; }
    Pager* pager() const { return _pager; }
    QList<HistoryOrderCard*> cards() const;
    QWidget* body() const { return _body; }

    QSize sizeHint() const override;
    // The sheet's height is its share of the window, whatever its width wraps.
    bool hasHeightForWidth() const override { return false; }

    QCoro::Task<> _load();
    QCoro::Task<> _reprint(qint64 orderId);

private:
    // New filters: back to page 1 unless a page is given.
    void _loadWith(Filters filters);
    void _render();
    void _renderPager();

    PosHistoryRepository _repository;
    QLineEdit* _search;
    DayRangeBar* _rangeBar;
    QVBoxLayout* _bodyLayout = nullptr;
    QWidget* _body = nullptr;
    Pager* _pager;

    Filters _filters;
    // The filters the page shown was loaded for.
    std::optional<Filters> _pageFilters;
    LatestLoad _loads;
    std::optional<QString> _error;
    std::optional<PosHistoryPage> _page;
    std::optional<qint64> _reprintingId;
    // By order: the slip may have printed without the answer coming back, so the same order
    // asked again goes under the same key and the service prints it once.
    MoneyCall<qint64> _reprints;
};

QCoro::Task<> showHistorySheet(QWidget* context, ApiClient& api);
