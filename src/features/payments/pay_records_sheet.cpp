/*
 * Shows the payment records sheet: filters (a search field, method chips and a day range), a
 * totals summary, a scrolling list of record cards, a pager and a CSV export. Each filter or page
 * change updates _filters or _page and calls _load. _load copies them, takes a LatestLoad ticket,
 * renders the loading state and awaits the repository; only a ticket still current may store its
 * page or error and render again. _render rebuilds the summary and body from _lastPage, _error and
 * the load state. It gives the pager a total only when the shown page answers the current filters.
 * Export picks a file through a QFileDialog, then runs exportPayRecords under a CancelToken and a
 * progress dialog, ending with a toast.
 */
#include "features/payments/pay_records_sheet.h"

#include "core/api/cancel_token.h"
#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "features/common/day_range.h"
#include "features/common/flow_layout.h"
#include "features/common/pager.h"
#include "features/common/sheet_frame.h"
#include "features/payments/pay_records_export_dialog.h"
#include "state/async_holder.h"
#include "features/common/save_folder.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace {

constexpr double kMaxHeightShare = 0.88;

// Tag fills the theme has no role for: a pending payment's amber, a failed one's pale red and
// a taken one's pale green behind the tag's text colour. Money paid back wears the brand's
// soft tag, so a refund never reads as money taken.
constexpr QRgb kPendingTagFill = 0xfffef3c7;
constexpr QRgb kFailedTagFill = 0xfffef2f2;
constexpr QRgb kDoneTagFill = 0xfff0fdf4;

struct MethodChip {
    const char* code;  // empty: every method
    const char* label;
};

// The empty code is turned into nullopt by each chip's click handler and matched through value_or
// in methodChip() and _render, so this one chip both selects and shows every method.
constexpr MethodChip kMethodChips[] = {
    {"", "全部"}, {"cash", "现金"}, {"wxpay", "微信"}, {"alipay", "支付宝"}, {"moneybag", "余额"}};

QLabel* textLabel(const QString& text, int size, QRgb color, bool bold = false) {
    auto* label = plainLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: %1px; color: %2; background: transparent; %3")
                             .arg(size)
                             .arg(AppTheme::css(color),
                                  bold ? QStringLiteral("font-weight: 700;") : QString()));
    return label;
}

// One line of text cut with an ellipsis to the width it is given; its whole text stays its
// accessible name and tool tip.
class ElidedLabel : public QLabel {
public:
    // The text is simplified first, so line breaks and runs of blanks collapse to single spaces
    // before eliding. The full simplified text is what the name and tip keep.
    explicit ElidedLabel(const QString& text) : _full(text.simplified()) {
        setAccessibleName(_full);
        setTextFormat(Qt::PlainText);
        setPlainToolTip(this, _full);
        // The ignored horizontal policy lets the layout give it less than its text's width, which
        // resizeEvent then fills with an elided text.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QLabel::setText(_full);
    }

    // Zero minimum width for the same reason, keeping the usual height of one line.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // Re-elides the full text on every resize, so widening the card brings hidden characters
        // back.
        QLabel::setText(fontMetrics().elidedText(_full, Qt::ElideRight, event->size().width()));
        QLabel::resizeEvent(event);
    }

private:
    QString _full;
};

// The list's scroll area asks for the height of what it holds, so that the sheet can take
// the content's own height and scroll only beyond its cap.
class BodyScroll : public QScrollArea {
public:
    // Rows shown inside do not reach the layouts outside a scroll area by themselves: the
    // sheet would keep the height of the spinner.
    void hold(QWidget* inner) {
        setWidget(inner);
        inner->installEventFilter(this);
    }

    // The content's own hint plus the frame on both sides, so the area asks for exactly what it
    // holds.
    QSize sizeHint() const override {
        const int frame = 2 * frameWidth();
        const QSize inner = widget() ? widget()->sizeHint() : QSize();
        return inner + QSize(frame, frame);
    }
    // May shrink to 96 px tall, so a long list scrolls instead of forcing the sheet taller.
    QSize minimumSizeHint() const override { return {0, 96}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A layout request from the held widget means its content changed. updateGeometry makes
        // the outer layouts ask this area's sizeHint again; the event still passes on.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            updateGeometry();
        }
        return QScrollArea::eventFilter(watched, event);
    }
};

}  // namespace

PayRecordRow::PayRecordRow(const PosPayRecord& record, QWidget* parent)
    : QWidget(parent), _tag(plainLabel(record.statusText())) {
    setObjectName(QStringLiteral("payRecordRow"));
    setAttribute(Qt::WA_StyledBackground);
    // The first matching branch wins, so a pending record always takes the pending look. Only a
    // record matching none of the four tests gets the success colours.
    if (record.isPending()) {
        _borderColor = AppTheme::error;
        _tagColor = AppTheme::error;
        _tagBackground = kPendingTagFill;
    } else if (record.status == QLatin1String("refund_failed")) {
        // Money still owed to the customer until someone retries the payout.
        _borderColor = AppTheme::error;
        _tagColor = AppTheme::error;
        _tagBackground = kFailedTagFill;
    } else if (record.isRefund()) {
        _borderColor = AppTheme::border;
        _tagColor = AppTheme::brand;
        _tagBackground = AppTheme::brandSoft;
    } else if (record.status == QLatin1String("failed")) {
        _borderColor = AppTheme::border;
        _tagColor = AppTheme::error;
        _tagBackground = kFailedTagFill;
    } else {
        _borderColor = AppTheme::border;
        _tagColor = AppTheme::success;
        _tagBackground = kDoneTagFill;
    }
    // The selector names this widget alone, so the child labels do not take on the card's border
    // and radius.
    setStyleSheet(QStringLiteral("QWidget#payRecordRow { background: white; border: 1px solid "
                                 "%1; border-radius: 12px; }")
                      .arg(AppTheme::css(_borderColor)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(4);

    const QString amount = record.amountDisplay();
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    auto* amountLabel = textLabel(amount, 16, AppTheme::text, true);
    amountLabel->setObjectName(QStringLiteral("payRecordAmount"));
    top->addWidget(amountLabel);
    auto* method = textLabel(record.paymentMethodLabel, 13, AppTheme::mutedText);
    method->setObjectName(QStringLiteral("payRecordMethod"));
    top->addWidget(method);
    top->addStretch(1);
    _tag->setObjectName(QStringLiteral("payRecordTag"));
    _tag->setStyleSheet(QStringLiteral("font-size: 12px; color: %1; background: %2; "
                                       "border-radius: 8px; padding: 2px 8px;")
                            .arg(AppTheme::css(_tagColor), AppTheme::css(_tagBackground)));
    top->addWidget(_tag);
    layout->addLayout(top);

    // When and which order, on every card: the pending notice sends the cashier here with
    // the order's number, and the time tells two payments of one order apart.
    QStringList references;
    // Empty parts are left out so the joined line has no stray separators; a record with none of
    // them gives an empty reference line.
    if (!record.createdAt.isEmpty()) {
        references << record.createdAt;
    }
    if (record.tradeNo && !record.tradeNo->isEmpty()) {
        references << QStringLiteral("单号 %1").arg(*record.tradeNo);
    }
    if (record.outTradeNo && !record.outTradeNo->isEmpty()) {
        references << QStringLiteral("商户单号 %1").arg(*record.outTradeNo);
    }
    const QString reference = references.join(QStringLiteral(" · "));
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(10);
    auto* referenceLabel = new ElidedLabel(reference);
    referenceLabel->setObjectName(QStringLiteral("payRecordReference"));
    referenceLabel->setStyleSheet(QStringLiteral("font-size: 13px; color: %1; background: "
                                                 "transparent;")
                                      .arg(AppTheme::css(AppTheme::mutedText)));
    bottom->addWidget(referenceLabel, 1);
    // Holds the shown strings in display order, the admin name last and only when it is present.
    _texts = QStringList{amount, record.paymentMethodLabel, record.statusText(),
                         reference.simplified()};
    if (record.adminName && !record.adminName->isEmpty()) {
        auto* admin = textLabel(*record.adminName, 13, AppTheme::mutedText);
        admin->setObjectName(QStringLiteral("payRecordAdmin"));
        bottom->addWidget(admin);
        _texts << *record.adminName;
    }
    layout->addLayout(bottom);
}

QString PayRecordRow::tagText() const {
    return _tag->text();
}

PayRecordsSheet::PayRecordsSheet(ApiClient& api, QWidget* parent)
    : SheetWidget(parent),
      _repository(api),
      _content(new QWidget),
      _search(new QLineEdit),
      _days(new DayRangeBar(false)),
      _summaryLayout(new QVBoxLayout),
      _bodyLayout(new QVBoxLayout),
      _pager(new Pager),
      _exportButton(new QPushButton(QStringLiteral("导出CSV"))) {
    setObjectName(QStringLiteral("payRecordsSheet"));
    // Filters start from the day bar's own initial range, so the first request matches what the
    // bar shows.
    _filters.firstDay = _days->range().first;
    _filters.lastDay = _days->range().last;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_content);
    _content->setObjectName(QStringLiteral("payRecordsContent"));
    auto* layout = new QVBoxLayout(_content);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = textLabel(QStringLiteral("收款记录"), 20, AppTheme::text, true);
    title->setObjectName(QStringLiteral("sheetTitle"));
    _exportButton->setObjectName(QStringLiteral("payRecordsExport"));
    _exportButton->setProperty("role", QStringLiteral("text"));
    _exportButton->setCursor(Qt::PointingHandCursor);
    // Neither this button nor the chips take focus, so clicking them leaves the focus in the
    // search field.
    _exportButton->setFocusPolicy(Qt::NoFocus);
    connect(_exportButton, &QPushButton::clicked, this, &PayRecordsSheet::_chooseExportFile);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(_exportButton);
    layout->addLayout(header);

    _search->setObjectName(QStringLiteral("payRecordsSearch"));
    _search->setPlaceholderText(QStringLiteral("单号 / 商户单号 / 微信单号"));
    _search->setAccessibleName(_search->placeholderText());
    _search->addAction(icons::icon(QStringLiteral("search"), AppTheme::color(AppTheme::mutedText)),
                       QLineEdit::LeadingPosition);
    connect(_search, &QLineEdit::returnPressed, this, &PayRecordsSheet::_submitSearch);
    layout->addWidget(_search);

    auto* chips = new QWidget;
    chips->setObjectName(QStringLiteral("payRecordsMethods"));
    chips->setStyleSheet(
        QStringLiteral("QPushButton#methodChip { background: %1; color: %2;"
                       " border: 1px solid %3; border-radius: 16px; min-height: 32px;"
                       " padding: 0 14px; font-size: 14px; }"
                       "QPushButton#methodChip:checked { background: %4; color: %1;"
                       " border-color: %4; font-weight: 600; }")
            .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::text),
                 AppTheme::css(AppTheme::border), AppTheme::css(AppTheme::brand)));
    auto* chipLayout = new FlowLayout(chips, 8);
    for (const MethodChip& entry : kMethodChips) {
        const QString code = QString::fromUtf8(entry.code);
        auto* chip = new QPushButton(QString::fromUtf8(entry.label));
        chip->setObjectName(QStringLiteral("methodChip"));
        chip->setProperty("code", code);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFocusPolicy(Qt::NoFocus);
        connect(chip, &QPushButton::clicked, this, [this, code] {
            // Each chip captures its own code; the empty one becomes nullopt.
            chooseMethod(code.isEmpty() ? std::nullopt : std::optional<QString>(code));
        });
        chipLayout->addWidget(chip);
        _chips << chip;
    }
    layout->addWidget(chips);

    connect(_days, &DayRangeBar::rangeChosen, this, [this](const DayRange& range) {
        _filters.firstDay = range.first;
        _filters.lastDay = range.last;
        // A new range returns to page 1, as each filter change does, since the old page number may
        // lie past the new results.
        _page = 1;
        _load();
    });
    layout->addWidget(_days);
    layout->addLayout(_summaryLayout);

    // Kept as BodyScroll to call hold(); _scroll stores it as a plain QScrollArea.
    auto* scroll = new BodyScroll;
    _scroll = scroll;
    _scroll->setObjectName(QStringLiteral("payRecordsScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QWidget#payRecordsBodyHost { background: transparent; border: none; }"));
    _scroll->viewport()->setAutoFillBackground(false);
    auto* bodyHost = new QWidget;
    bodyHost->setObjectName(QStringLiteral("payRecordsBodyHost"));
    bodyHost->setLayout(_bodyLayout);
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch stays last: _render inserts each body at index 0 above it, so a short body sits
    // at the top.
    _bodyLayout->addStretch(1);
    scroll->hold(bodyHost);
    layout->addWidget(_scroll, 1);

    connect(_pager, &Pager::pageRequested, this, &PayRecordsSheet::_showPage);
    layout->addWidget(_pager);

    // The first load starts from the constructor without being awaited, so the sheet opens on the
    // loading body.
    _load();
}

QSize PayRecordsSheet::sizeHint() const {
    return scrollingSheetHint(this, _content, kMaxHeightShare);
}

void PayRecordsSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // After the overlay has taken the focus for itself: a scanned order number lands here.
    QTimer::singleShot(0, _search, [field = _search] { field->setFocus(Qt::OtherFocusReason); });
}

void PayRecordsSheet::hideEvent(QHideEvent* event) {
    // A minimised window hides spontaneously; only closing the sheet hides it from code.
    if (!event->spontaneous()) {
        // Nobody is left to hear how an export ended: it stops and leaves no file.
        if (_exportCancel) {
            // Only the token is cancelled here; the running _export resets the sheet's state and
            // dismisses the dialog once exportPayRecords returns.
            _exportCancel->cancel();
        }
    }
    SheetWidget::hideEvent(event);
}

bool PayRecordsSheet::summaryIsStale() const {
    // True only when a page has loaded and the filters changed since it was asked. A page change
    // alone never makes it stale, because _page is not part of the filters.
    return _lastPage && !(_lastPageFilters == _filters);
}

// Returns nullptr when no chip has that code; nullopt looks for the chip with the empty code.
QPushButton* PayRecordsSheet::methodChip(const std::optional<QString>& code) const {
    const QString wanted = code.value_or(QString());
    for (QPushButton* chip : _chips) {
        if (chip->property("code").toString() == wanted) {
            return chip;
        }
    }
    return nullptr;
}

QList<PayRecordRow*> PayRecordsSheet::rows() const {
    // Looks among the current body's descendants, so it is empty while loading, on failure and on
    // the no-records label.
    return _body ? _body->findChildren<PayRecordRow*>() : QList<PayRecordRow*>();
}

void PayRecordsSheet::chooseMethod(const std::optional<QString>& code) {
    // An empty string counts as nullopt, so both mean every method.
    _filters.paymentMethod = code && !code->isEmpty() ? code : std::nullopt;
    _page = 1;
    _load();
}

void PayRecordsSheet::_submitSearch() {
    _filters.keyword = _search->text().trimmed();
    _page = 1;
    _load();
}

void PayRecordsSheet::_showPage(int page) {
    _page = page;
    _load();
}

QCoro::Task<> PayRecordsSheet::_load() {
    const LatestLoad::Ticket ticket = _loads.begin(this);
    // Repository, filters and page are copied before the await, so changes made during the request
    // do not alter it.
    PosPayRepository repository = _repository;
    const PayRecordFilters filters = _filters;
    const int page = _page;
    _error.reset();
    // Rendered before the request so the body reflects the new request before any answer arrives.
    _render();
    QCoro::Task<PosPayRecordPage> call = repository.records(filters.paymentMethod, filters.firstDay,
                                                            filters.lastDay, filters.keyword, page);
    LatestLoad::Loaded<PosPayRecordPage> loaded = co_await LatestLoad::read(call);
    // Other filters or another page were chosen meanwhile: their own request fills the list.
    if (!ticket.take()) {
        co_return;
    }
    // A success replaces _lastPage and records the filters it answered. A failure keeps the old
    // page, so the summary still shows it, muted as stale if the filters differ.
    if (loaded.value) {
        _lastPage = std::move(loaded.value);
        _lastPageFilters = filters;
    } else {
        _error = loaded.failure;
    }
    _render();
}

void PayRecordsSheet::_render() {
    for (QPushButton* chip : _chips) {
        chip->setChecked(chip->property("code").toString() ==
                         _filters.paymentMethod.value_or(QString()));
    }
    _renderSummary();

    if (_body) {
        // The old body is hidden at once but deleted later, because it may hold the widget whose
        // signal led here, such as the failure body's retry.
        _body->hide();
        _body->deleteLater();
    }
    // A request still running outranks an error, an error outranks records, and only a finished
    // load with no records shows the empty label.
    if (_loads.stale()) {
        _body = loadingBody(QStringLiteral("payRecords"));
    } else if (_error) {
        // Retry loads again with whatever filters and page are current then.
        _body = failureBody(QStringLiteral("payRecords"), *_error, [this] { _load(); });
    } else if (_lastPage && !_lastPage->records.isEmpty()) {
        _body = _recordsView(*_lastPage);
    } else {
        auto* none = textLabel(QStringLiteral("这段时间没有收款"), 14, AppTheme::mutedText);
        none->setObjectName(QStringLiteral("payRecordsEmpty"));
        none->setAlignment(Qt::AlignCenter);
        none->setMinimumHeight(80);
        _body = none;
    }
    _bodyLayout->insertWidget(0, _body);
    // Shown now, not by the layout's queued show: the body on screen is the state just set.
    _body->show();
    // Scrolls back to the top so each new body starts at its first record.
    _scroll->verticalScrollBar()->setValue(0);

    // The count of pages is that of the filters shown, never of the ones before them.
    const qint64 total = _lastPage && !summaryIsStale() ? _lastPage->totalCount : 0;
    _pager->setState(_page, total, _loads.stale());

    // Both geometry updates let the sheet take on the new body's height.
    _scroll->updateGeometry();
    updateGeometry();
}

void PayRecordsSheet::_renderSummary() {
    // Rebuilt from scratch on each render, like the body; before any page has loaded there is no
    // summary.
    if (_summary) {
        _summary->hide();
        _summary->deleteLater();
        _summary = nullptr;
    }
    if (!_lastPage) {
        return;
    }
    const bool stale = summaryIsStale();
    _summary = new QWidget;
    _summary->setObjectName(QStringLiteral("payRecordsSummary"));
    _summary->setAttribute(Qt::WA_StyledBackground);
    _summary->setStyleSheet(QStringLiteral("QWidget#payRecordsSummary { background: %1; "
                                           "border: 1px solid %2; border-radius: 12px; }")
                                .arg(AppTheme::css(AppTheme::brandTint),
                                     AppTheme::css(AppTheme::border)));
    auto* layout = new QVBoxLayout(_summary);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* amount = textLabel(QStringLiteral("¥%1").arg(_lastPage->totalAmountLabel()), 26,
                             stale ? AppTheme::mutedText : AppTheme::brand, true);
    amount->setObjectName(QStringLiteral("payRecordsTotalAmount"));
    auto* count = textLabel(QStringLiteral("共 %1 笔").arg(_lastPage->totalCount), 14,
                            AppTheme::mutedText);
    count->setObjectName(QStringLiteral("payRecordsTotalCount"));
    top->addWidget(amount);
    top->addWidget(count, 0, Qt::AlignBottom);
    top->addStretch(1);
    if (stale) {
        // What stands here was asked with other filters than those above it.
        auto* note = textLabel(QStringLiteral("筛选结果未更新"), 13, AppTheme::mutedText);
        note->setObjectName(QStringLiteral("payRecordsStale"));
        top->addWidget(note, 0, Qt::AlignBottom);
    }
    layout->addLayout(top);

    // One entry per totals item, flowing onto further lines when the sheet is narrow.
    if (!_lastPage->totals.isEmpty()) {
        auto* entries = new QWidget;
        auto* flow = new FlowLayout(entries, 14);
        for (const PosPayTotals& totals : _lastPage->totals) {
            auto* entry = textLabel(
                QStringLiteral("%1 ¥%2").arg(totals.label, totals.amountLabel()), 13,
                stale ? AppTheme::mutedText : AppTheme::labelText);
            entry->setObjectName(QStringLiteral("payRecordsTotalsEntry"));
            flow->addWidget(entry);
        }
        layout->addWidget(entries);
    }
    _summaryLayout->addWidget(_summary);
    _summary->show();  // with the records it sums, not a posted call later
}

QWidget* PayRecordsSheet::_recordsView(const PosPayRecordPage& page) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("payRecordsList"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (const PosPayRecord& record : page.records) {
        layout->addWidget(new PayRecordRow(record));
    }
    return view;
}

void PayRecordsSheet::_chooseExportFile() {
    // One export at a time; the button is also disabled while one runs.
    if (_exporting) {
        return;
    }
    auto* dialog = new QFileDialog(this, QStringLiteral("导出CSV"));
    // The dialog deletes itself on close, whether or not a file was chosen.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("CSV (*.csv)"));
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    // Only the suggested file's name is used; the folder comes from saveFolderFor, not from the
    // default path.
    const QFileInfo suggested(defaultPayRecordsCsvPath(_filters));
    dialog->setDirectory(saveFolderFor(this));
    dialog->selectFile(suggested.fileName());
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        // The folder is remembered before the export starts, so it is kept even if the export
        // fails.
        rememberSaveFolder(this, path);
        _export(path);
    });
    dialog->open();
}

QCoro::Task<> PayRecordsSheet::_export(QString path) {
    // Alive rather than open: a sheet closed meanwhile still ends its export's state.
    QPointer<PayRecordsSheet> self(this);
    const QPointer<OverlayHost> host = OverlayHost::of(this);
    // Also turns away a second chosen file while an export runs, and a sheet without an overlay
    // host.
    if (_exporting || !host || isClosed()) {
        co_return;
    }
    PosPayRepository repository = _repository;
    // Filters are copied now, so changing them during the export does not change what the file
    // holds.
    const PayRecordFilters filters = _filters;
    // Parented to the sheet, so it dies with it; the export's QPointer then counts that as a
    // cancel.
    auto* cancel = new CancelToken(this);
    _exportCancel = cancel;
    _exporting = true;
    _exportButton->setEnabled(false);

    auto* dialog = new PayRecordsExportDialog;
    const QPointer<PayRecordsExportDialog> shown(dialog);
    // Cancel in the dialog goes straight to the token; the dialog waits for the export's end to be
    // dismissed.
    connect(dialog, &PayRecordsExportDialog::cancelRequested, cancel, &CancelToken::cancel);
    // Not awaited: the export closes it when it ends, however it ends.
    host->present(dialog, {OverlayKind::Dialog, false, 0, 360});

    // A named local: GCC 12 destroys a closure built inside the awaited call twice.
    PayRecordsExportProgress progress = [shown](qint64 done, qint64 total) {
        if (shown) {
            shown->setProgress(done, total);
        }
    };
    const PayRecordsExportResult result =
        co_await exportPayRecords(repository, filters, path, std::move(progress), cancel);
    if (shown) {
        // Dismissed for every outcome, before any toast.
        OverlayHost::dismiss(shown);
    }
    // The sheet's state and the token are touched only while the sheet lives; otherwise the token
    // went with its parent.
    if (self) {
        _exporting = false;
        _exportButton->setEnabled(true);
        cancel->deleteLater();
    }
    // Without the host no toast can be shown, so the result is dropped.
    if (!host) {
        co_return;
    }
    switch (result.outcome) {
        case PayRecordsExportResult::Outcome::written:
            // Shows the count written and the file's name, without its folder.
            host->showToast(QStringLiteral("已导出 %1 笔到 %2")
                                .arg(result.count)
                                .arg(QFileInfo(path).fileName()));
            break;
        case PayRecordsExportResult::Outcome::cancelled:
            host->showToast(QStringLiteral("已取消导出"));
            break;
        case PayRecordsExportResult::Outcome::failed:
            host->showToast(QStringLiteral("导出失败：%1").arg(result.message));
            break;
    }
}

QCoro::Task<> showPayRecordsSheet(QWidget* context, ApiClient& api) {
    // Without an OverlayHost for context nothing is shown; otherwise the unparented sheet is
    // handed to present as a sheet overlay.
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        co_return;
    }
    OverlayOptions options;
    options.kind = OverlayKind::Sheet;
    co_await host->present(new PayRecordsSheet(api), options);
}
