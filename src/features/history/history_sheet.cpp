/*
 * Shows the shop's past orders for a day range and search text, page by page, and reprints the
 * receipt of a counter order. The search field, range bar and pager each build a new Filters value
 * and pass it to _loadWith, which stores it and starts _load. _load holds a LatestLoad ticket, so
 * only the answer for the wanted filters is applied. _render rebuilds the list body from _loads,
 * _error, _page and _reprintingId every time, then _renderPager updates the count. Reprints run
 * one at a time through a MoneyCall keyed by order id, and _pageFilters records which filters the
 * shown page belongs to.
 */
#include "features/history/history_sheet.h"

#include "core/api/api_exception.h"
#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/busy_indicator.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "features/common/pager.h"
#include "features/common/sheet_frame.h"
#include "features/common/sheet_parts.h"
#include "state/async_holder.h"
#include "state/pay_method.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

namespace {

// Share of the window's height used as the sheet's height hint.
constexpr double kMaxHeightShare = 0.88;

}  // namespace

// reprinting means this card's own order is being reprinted, so it shows a spinner and no label.
// reprintBusy means some reprint is running, so the button is disabled on every card.
HistoryOrderCard::HistoryOrderCard(const PosHistoryOrder& order, bool reprinting,
                                   bool reprintBusy, QWidget* parent)
    : QWidget(parent), _orderId(order.id) {
    setObjectName(QStringLiteral("historyOrderCard"));
    // Needed for the QWidget#historyOrderCard style sheet to paint the background and border of a
    // plain QWidget.
    setAttribute(Qt::WA_StyledBackground);
    // A short list leaves room below it rather than stretching or squeezing the cards.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QWidget#historyOrderCard { background: white; border: 1px solid "
                                 "%1; border-radius: 12px; }")
                      .arg(AppTheme::css(AppTheme::border)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(4);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(sheetLabel(order.totalFee.display(), 16, AppTheme::text, true));
    auto* status = order.isPaid() ? sheetTag(order.statusZh, AppTheme::brand, AppTheme::brandTint)
                                  : sheetTag(order.statusZh, AppTheme::mutedText, AppTheme::disabledFill);
    status->setObjectName(QStringLiteral("historyStatus"));
    status->setProperty("paid", order.isPaid());
    top->addWidget(status);
    top->addWidget(sheetTag(order.orderTypeZh, AppTheme::mutedText, AppTheme::pageBackground));
    top->addStretch(1);
    top->addWidget(sheetLabel(order.createdAt, 13, AppTheme::mutedText));
    layout->addLayout(top);

    auto* summary = sheetLabel(QString(), 14, AppTheme::text);
    summary->setObjectName(QStringLiteral("historySummary"));
    summary->setMinimumWidth(1);
    summary->setText(order.summaryLabel());
    // The tooltip keeps the whole summary, because the label text below is elided.
    setPlainToolTip(summary, order.summaryLabel());
    // One line, cut with an ellipsis when the card is narrow.
    summary->setText(summary->fontMetrics().elidedText(order.summaryLabel(), Qt::ElideRight, 560));
    layout->addWidget(summary);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(10);
    bottom->addWidget(sheetLabel(order.tradeNo, 13, AppTheme::mutedText));
    // How it was paid, so a card can be matched with the till and the payment records.
    if (!order.payMethod.isEmpty()) {
        QString method = order.payMethod;
        // A code known to PayMethod shows its label, voucher and gift_card get fixed names, and
        // any other code is shown as it came.
        if (const std::optional<PayMethod> known = PayMethod::fromCode(method)) {
            method = known->label();
        } else if (method == QLatin1String("voucher")) {
            method = QStringLiteral("券码核销");
        } else if (method == QLatin1String("gift_card")) {
            method = QStringLiteral("礼品卡");
        }
        QLabel* paid = sheetLabel(method, 13, AppTheme::mutedText);
        paid->setObjectName(QStringLiteral("historyPayMethod"));
        // Plain text, so a raw payment code shown as-is is never read as rich text.
        paid->setTextFormat(Qt::PlainText);
        bottom->addWidget(paid);
    }
    if (!order.userWeixinNickname.isEmpty()) {
        bottom->addWidget(sheetLabel(QStringLiteral("会员 %1").arg(order.userWeixinNickname), 13,
                                    AppTheme::mutedText));
    }
    bottom->addStretch(1);
    // Only counter orders get a reprint button. For other orders _reprint stays null and a label
    // explains why.
    if (order.isOnsite()) {
        _reprint = new QPushButton(reprinting ? QString() : QStringLiteral("补打小票"));
        _reprint->setObjectName(QStringLiteral("historyReprint"));
        // The accessible name is set apart from the text, because the text is empty while this
        // order is reprinting.
        _reprint->setAccessibleName(QStringLiteral("补打小票"));
        _reprint->setProperty("role", QStringLiteral("text"));
        _reprint->setIcon(
            icons::icon(QStringLiteral("printer"), AppTheme::color(AppTheme::brand), 16));
        _reprint->setCursor(Qt::PointingHandCursor);
        _reprint->setFocusPolicy(Qt::NoFocus);
        _reprint->setEnabled(!reprintBusy);
        // The signal carries no id. The sheet's connection captures the order id instead.
        connect(_reprint, &QPushButton::clicked, this, &HistoryOrderCard::reprintRequested);
        if (reprinting) {
            auto* spinner = new BusyIndicator(AppTheme::color(AppTheme::brand), 16);
            spinner->setObjectName(QStringLiteral("historyReprintSpinner"));
            bottom->addWidget(spinner);
        }
        bottom->addWidget(_reprint);
    } else {
        bottom->addWidget(sheetLabel(QStringLiteral("线上单不支持补打"), 13, AppTheme::mutedText));
    }
    layout->addLayout(bottom);
}

QStringList HistoryOrderCard::texts() const {
    return labelTexts(this);
}

HistorySheet::HistorySheet(ApiClient& api, QWidget* parent)
    : SheetWidget(parent),
      _repository(api),
      _search(new QLineEdit),
      _rangeBar(new DayRangeBar(true)),
      _pager(new Pager) {
    setObjectName(QStringLiteral("historySheet"));
    // Starts from the range bar's own range, so the first load and the bar agree.
    _filters.range = _rangeBar->range();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);
    auto* title = sheetLabel(QStringLiteral("历史订单"), 20, AppTheme::text, true);
    title->setObjectName(QStringLiteral("sheetTitle"));
    layout->addWidget(title);

    _search->setObjectName(QStringLiteral("historySearch"));
    _search->setPlaceholderText(QStringLiteral("单号 / 会员昵称"));
    _search->addAction(icons::icon(QStringLiteral("search"), AppTheme::color(AppTheme::mutedText)),
                       QLineEdit::LeadingPosition);
    _search->setClearButtonEnabled(true);
    connect(_search, &QLineEdit::returnPressed, this, [this] {
        Filters next = _filters;
        next.search = _search->text().trimmed();
        // A new search always returns to page 1. The range is kept.
        next.page = 1;
        _loadWith(next);
    });
    layout->addWidget(_search);

    connect(_rangeBar, &DayRangeBar::rangeChosen, this, [this](const DayRange& range) {
        Filters next = _filters;
        next.range = range;
        // A new range also returns to page 1 and keeps the search text.
        next.page = 1;
        _loadWith(next);
    });
    layout->addWidget(_rangeBar);
    // Its 共 N 单 is not the day report's 订单数: say what it counts.
    auto* countNote = sheetLabel(QStringLiteral("列出销售单，含待付款；充值和会员卡见收款记录。"),
                                 12, AppTheme::mutedText);
    countNote->setObjectName(QStringLiteral("historyCountNote"));
    layout->addWidget(countNote);

    _bodyLayout = addListArea(layout, QStringLiteral("historyContent"));

    connect(_pager, &Pager::pageRequested, this, [this](int page) {
        Filters next = _filters;
        // Only the page changes. Search and range stay as they are.
        next.page = page;
        _loadWith(next);
    });
    layout->addWidget(_pager);

    _load();
}

QSize HistorySheet::sizeHint() const {
    // Tall enough for a few cards; the list scrolls within at most 88 % of the window.
    return shareOfWindow(kMaxHeightShare, 720);
}

QList<HistoryOrderCard*> HistorySheet::cards() const {
    // Empty until a body has been rendered.
    return _body ? _body->findChildren<HistoryOrderCard*>() : QList<HistoryOrderCard*>();
}

void HistorySheet::_loadWith(Filters filters) {
    _filters = std::move(filters);
    _load();
}

QCoro::Task<> HistorySheet::_load() {
    // Taking the ticket makes this load the wanted one, so _render shows the loading body and the
    // pager counts as stale.
    const LatestLoad::Ticket ticket = _loads.begin(this);
    // The repository and filters are copied because the request must use the filters as they were
    // when it started.
    PosHistoryRepository repository = _repository;
    const Filters filters = _filters;
    // The previous error is cleared so the loading body replaces the failure body at once.
    _error.reset();
    _render();
    QCoro::Task<PosHistoryPage> call =
        repository.orders(filters.range.first, filters.range.last, filters.search, filters.page);
    LatestLoad::Loaded<PosHistoryPage> loaded = co_await LatestLoad::read(call);
    // Other filters were chosen meanwhile: their own answer fills the list.
    if (!ticket.take()) {
        co_return;
    }
    // On failure the previous page is kept together with its _pageFilters. _renderPager then marks
    // its count as not updated instead of showing it as the new filters' count.
    if (loaded.value) {
        _page = std::move(loaded.value);
        _pageFilters = filters;
    } else {
        _error = loaded.failure;
    }
    _render();
}

QCoro::Task<> HistorySheet::_reprint(qint64 orderId) {
    // While any reprint runs, a second request is ignored. The cards also disable their buttons
    // through reprintBusy.
    if (_reprintingId) {
        co_return;  // one at a time
    }
    const Liveness liveness(this);
    // The repository and id are captured by value, because MoneyCall calls this with the key it
    // chose, possibly after the sheet has gone.
    const MoneyCall<qint64>::Sending<void> sending = [repository = _repository,
                                                      orderId](QByteArray key) mutable {
        return repository.reprint(orderId, std::move(key));
    };
    _reprintingId = orderId;
    // Re-rendering here shows the spinner on this card and disables the others.
    _render();
    const MoneyAnswer<void> answer = co_await _reprints.send(orderId, sending);
    // If the sheet has closed, no state is reset and no toast is shown.
    if (!liveness) {
        co_return;
    }
    _reprintingId.reset();
    _render();
    QString text = QStringLiteral("已提交打印");
    // An unknown answer is not reported as success or failure, because the slip may already have
    // printed.
    if (answer.unknown()) {
        text = QStringLiteral("补打结果未知，小票可能已打出，请先查看打印机");
    } else if (answer.refused()) {
        text = QStringLiteral("补打失败：%1").arg(answer.failure);
    }
    if (OverlayHost* host = OverlayHost::of(this)) {
        host->showToast(text);
    }
}

void HistorySheet::_render() {
    // Keeps the range bar in step with _filters after every change.
    _rangeBar->setRange(_filters.range);
    QWidget* next = nullptr;
    // Loading beats error, error beats empty, and only a non-empty page gives cards.
    if (_loads.stale()) {
        next = loadingBody(QStringLiteral("history"));
    } else if (_error) {
        next = failureBody(QStringLiteral("history"), *_error, [this] { _load(); });
    } else if (!_page || _page->orders.isEmpty()) {
        next = emptyBody(QStringLiteral("historyEmpty"), QStringLiteral("这段时间没有订单"));
    } else {
        next = new QWidget;
        auto* layout = new QVBoxLayout(next);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        for (const PosHistoryOrder& order : _page->orders) {
            // The second argument marks only the card being reprinted. The third disables reprint
            // on every card while any reprint is running.
            auto* card = new HistoryOrderCard(order, _reprintingId == order.id,
                                              _reprintingId.has_value());
            // The id is copied, because the page that owns order is replaced on the next render.
            const qint64 id = order.id;
            connect(card, &HistoryOrderCard::reprintRequested, this, [this, id] { _reprint(id); });
            layout->addWidget(card);
        }
    }
    replaceBody(_body, next, _bodyLayout);
    _renderPager();
}

void HistorySheet::_renderPager() {
    // A count that belongs to other filters than the chosen ones is not shown as theirs
    // once their own answer has failed.
    const bool current = _page && _pageFilters && *_pageFilters == _filters;
    const qint64 total = _page ? _page->total : 0;
    QString count;
    // Example: a page for range A totals 45 and range B is chosen. While B loads, 共 45 单 stays
    // shown. If B's load fails, current is false and nothing is loading, so the count reads
    // 筛选结果未更新. With no page at all, the count is empty and the total is 0.
    if (current || (_page && _loads.stale())) {
        count = QStringLiteral("共 %1 单").arg(total);
    } else if (_page) {
        count = QStringLiteral("筛选结果未更新");
    }
    _pager->setState(_filters.page, total, _loads.stale(), count);
}

QCoro::Task<> showHistorySheet(QWidget* context, ApiClient& api) {
    // api is captured by reference, so the client must outlive any sheet this factory builds.
    return presentSheet(context, [&api] { return new HistorySheet(api); });
}
