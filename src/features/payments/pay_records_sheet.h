#pragma once

#include "data/models/pos_pay_record.h"
#include "data/repositories/pos_pay_repository.h"
#include "features/common/async_kit.h"
#include "features/common/sheet_widget.h"
#include "features/payments/pay_records_export.h"

#include <QList>
#include <QPointer>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class ApiClient;
class CancelToken;
class DayRangeBar;
class Pager;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// One payment in the list: amount, method and status tag; the merchant order number (or the
// time) and the operator under them.
class PayRecordRow : public QWidget {
    Q_OBJECT
public:
    explicit PayRecordRow(const PosPayRecord& record, QWidget* parent = nullptr);

    // The row's texts in order: amount, method, tag, second line, operator (when named).
    const QStringList& texts() const { return _texts; }
    QString tagText() const;
    QRgb tagColor() const { return _tagColor; }
    QRgb tagBackground() const { return _tagBackground; }
    QRgb borderColor() const { return _borderColor; }

private:
    QStringList _texts;
    QLabel* _tag;
    QRgb _tagColor;
    QRgb _tagBackground;
    QRgb _borderColor;
};

// The payments recorded for the counter, a page of 20 at a time, filtered by method, days and
// a search word, with the totals of everything the filters match; and their export as CSV.
class PayRecordsSheet : public SheetWidget {
    Q_OBJECT
public:
    explicit PayRecordsSheet(ApiClient& api, QWidget* parent = nullptr);

    // The filters chosen on screen; the list, the pager and an export follow them.
    const PayRecordFilters& filters() const { return _filters; }
    int page() const { return _page; }
    bool isLoading() const { return _loads.stale(); }
    bool isExporting() const { return _exporting; }
    const std::optional<QString>& error() const { return _error; }
    // The last page that arrived, for whatever filters it was asked.
    const std::optional<PosPayRecordPage>& lastPage() const { return _lastPage; }
    // The summary shown is that of other filters than the chosen ones (a change that has not
    // loaded yet, or whose load failed).
    bool summaryIsStale() const;

    QLineEdit* searchField() const { return _search; }
    // The chip of `code`; none for "全部".
    QPushButton* methodChip(const std::optional<QString>& code) const;
    DayRangeBar* dayRange() const { return _days; }
    Pager* pager() const { return _pager; }
    QPushButton* exportButton() const { return _exportButton; }
    // Null until a page has arrived.
    QWidget* summaryCard() const { return _summary; }
    QWidget* body() const { return _body; }
    QList<PayRecordRow*> rows() const;

    // Chooses a method (none: every method), returns to page 1 and loads.
    void chooseMethod(const std::optional<QString>& code);

    QSize sizeHint() const override;
    // The hint already allows for the wrapping chips, within the cap; a height-for-width
    // would have the overlay ask for every row of the list instead.
    bool hasHeightForWidth() const override { return false; }

    QCoro::Task<> _load();
    // Asks where to save (without waiting in a loop of its own), then exports there.
    void _chooseExportFile();
    QCoro::Task<> _export(QString path);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _submitSearch();
    void _showPage(int page);
    void _render();
    void _renderSummary();
    QWidget* _recordsView(const PosPayRecordPage& page);

    PosPayRepository _repository;
    QWidget* _content;
    QLineEdit* _search;
    QList<QPushButton*> _chips;
    DayRangeBar* _days;
    QVBoxLayout* _summaryLayout;
    QWidget* _summary = nullptr;
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _bodyLayout;
    QWidget* _body = nullptr;
    Pager* _pager;
    QPushButton* _exportButton;

    PayRecordFilters _filters;
    int _page = 1;
    bool _exporting = false;
    LatestLoad _loads;
    std::optional<QString> _error;
    std::optional<PosPayRecordPage> _lastPage;
    PayRecordFilters _lastPageFilters;
    QPointer<CancelToken> _exportCancel;
};

QCoro::Task<> showPayRecordsSheet(QWidget* context, ApiClient& api);
