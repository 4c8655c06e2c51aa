/*
 * Lets the operator refund payments taken in the current scope. The sheet loads refundable payment
 * records, optionally filtered by a typed trade number, and shows one card per record. A card's
 * button opens the amount dialog, whose validated input is sent as a refund; the outcome appears
 * as a toast, a banner with an optional payout retry, and a reload. State shared across methods
 * (`_page`, `_error`, `_result`, `_issuing`, `_unverified`, `_loads`) is rebuilt into widgets by
 * `_render` after each change. If the outcome of a refund is unknown, its record stays blocked
 * until a load started after that point has finished.
 */
#include "features/refunds/refund_issue_sheet.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "core/utils/decimal_text.h"
#include "features/common/sheet_frame.h"
#include "features/common/sheet_parts.h"
#include "state/async_holder.h"

#include <QAction>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <any>
#include <exception>

namespace {

// The fraction of window height passed to shareOfWindow in sizeHint.
constexpr double kHeightShare = 0.82;

const QString kUnknownOutcome = QStringLiteral("退款结果未知，请刷新后核对");

// Goes through Money so amounts look the same here as every other Money display.
QString yuan(double amount) {
    return Money::fromYuan(amount).display();
}

// An absent value and an empty one both count as missing.
bool present(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

}  // namespace

// --- the amount dialog -----------------------------------------------------------------------

RefundAmountDialog::RefundAmountDialog(const RefundablePayRecord& record, QWidget* parent)
    : QWidget(parent),
      _refundable(record.refundable()),
      _amount(new QLineEdit(_refundable.yuan())),
      _reason(new QLineEdit),
      _message(sheetLabel(QString(), 13, AppTheme::error)),
      _confirm(new QPushButton(QStringLiteral("确认退款"))) {
    setObjectName(QStringLiteral("refundAmountDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(8);
    layout->addWidget(sheetLabel(QStringLiteral("退款 %1").arg(yuan(record.amount)),
                                AppTheme::dialogTitleSize, AppTheme::text, true));
    layout->addWidget(sheetLabel(QStringLiteral("原收款方式：%1，可退 %2")
                                    .arg(record.paymentMethodLabel, _refundable.display()),
                                13, AppTheme::mutedText));
    layout->addSpacing(6);
    layout->addWidget(new FieldLabel(QStringLiteral("退款金额（元）")));
    _amount->setObjectName(QStringLiteral("refundAmountField"));
    // Hints for on-screen keyboards only; what is typed is checked in validate.
    _amount->setInputMethodHints(Qt::ImhFormattedNumbersOnly | Qt::ImhNoPredictiveText);
    layout->addWidget(_amount);
    layout->addWidget(new FieldLabel(QStringLiteral("退款原因（选填）")));
    _reason->setObjectName(QStringLiteral("refundReasonField"));
    layout->addWidget(_reason);
    _message->setObjectName(QStringLiteral("refundAmountMessage"));
    _message->setWordWrap(true);
    _message->hide();
    layout->addWidget(_message);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setProperty("role", QStringLiteral("secondary"));
    _confirm->setObjectName(QStringLiteral("confirmButton"));
    _confirm->setProperty("role", QStringLiteral("primary"));
    buttons->addWidget(cancel, 1);
    buttons->addWidget(_confirm, 1);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    // Dismissing gives no value, which showRefundAmountDialog turns into nullopt.
    connect(cancel, &QPushButton::clicked, this, [this] { OverlayHost::dismiss(this); });
    // The dialog finishes only with valid input; otherwise it stays open with the message shown.
    connect(_confirm, &QPushButton::clicked, this, [this] {
        if (const auto input = validate()) {
            OverlayHost::finish(this, *input);
        }
    });
    // Pressing Return in either field goes through the same validation as the confirm button.
    connect(_amount, &QLineEdit::returnPressed, _confirm, &QPushButton::click);
    connect(_reason, &QLineEdit::returnPressed, _confirm, &QPushButton::click);
}

QString RefundAmountDialog::validationMessage() const {
    return _message->isHidden() ? QString() : _message->text();
}

// Checks run in order: unparsable, not positive, more than refundable. "0.000" matches the pattern
// but parses to 0, so it gets the positive-amount message; with 50.00 refundable, "60" gets the
// over-limit message.
std::optional<RefundInput> RefundAmountDialog::validate() {
    const QString text = _amount->text().trimmed();
    const auto amount = Money::fromTyped(text);
    QString refusal;
    if (!amount) {
        // A positive amount with a third decimal is not "nothing": say what is wrong with it.
        static const QRegularExpression extraDecimals(QStringLiteral("^\\d*\\.\\d{3,}$"));
        const bool tooFine = extraDecimals.match(text).hasMatch() &&
                             parseDecimalText(text).value_or(0) > 0;
        refusal = tooFine ? QStringLiteral("退款金额最多两位小数")
                          : QStringLiteral("请输入大于 0 的金额");
    } else if (amount->fen() <= 0) {
        refusal = QStringLiteral("请输入大于 0 的金额");
    } else if (*amount > _refundable) {
        refusal = QStringLiteral("超过可退金额 %1").arg(_refundable.display());
    }
    if (!refusal.isEmpty()) {
        _message->setText(refusal);
        _message->show();
        return std::nullopt;
    }
    _message->hide();
    // The reason may be empty because it is optional.
    return RefundInput{*amount, _reason->text().trimmed()};
}

// Without an overlay host, nothing is shown and nullopt is returned.
QCoro::Task<std::optional<RefundInput>> showRefundAmountDialog(QWidget* context,
                                                               RefundablePayRecord record) {
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        co_return std::nullopt;
    }
    const std::optional<std::any> result =
        co_await host->present(new RefundAmountDialog(record), {OverlayKind::Dialog, true, 0, 420});
    if (!result) {
        co_return std::nullopt;
    }
    // The cast matches the RefundInput that the confirm handler finishes with; std::any_cast
    // throws std::bad_any_cast if the type differs.
    co_return std::any_cast<RefundInput>(*result);
}

// --- a card --------------------------------------------------------------------------------

RefundableCard::RefundableCard(const RefundablePayRecord& record, bool enabled, QWidget* parent)
    : QWidget(parent), _recordId(record.id), _refund(new QPushButton(QStringLiteral("退款"))) {
    setObjectName(QStringLiteral("refundableCard"));
    setAttribute(Qt::WA_StyledBackground);
    // A fixed vertical size keeps every card at its content height inside the list.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QWidget#refundableCard { background: white; border: 1px solid "
                                 "%1; border-radius: 12px; }")
                      .arg(AppTheme::css(AppTheme::border)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(sheetLabel(yuan(record.amount), 16, AppTheme::success, true));
    top->addWidget(sheetLabel(record.paymentMethodLabel, 13, AppTheme::mutedText));
    top->addStretch(1);
    top->addWidget(sheetLabel(record.paidAt.value_or(QString()), 13, AppTheme::mutedText));
    layout->addLayout(top);

    QStringList parts;
    if (present(record.tradeNo)) {
        parts << QStringLiteral("单号 %1").arg(*record.tradeNo);
    }
    // The refundable amount is always shown, even when it is zero.
    parts << QStringLiteral("可退 %1").arg(record.refundable().display());
    if (record.refundedAmount > 0) {
        parts << QStringLiteral("已退 %1").arg(yuan(record.refundedAmount));
    }
    // Otherwise the money of a failed payout would show nowhere: not refundable, not paid.
    if (Money::fromYuan(record.refundFailedAmount).fen() > 0) {
        parts << QStringLiteral("退款失败待重试 %1").arg(yuan(record.refundFailedAmount));
    }
    if (present(record.adminName)) {
        parts << QStringLiteral("收银 %1").arg(*record.adminName);
    }
    auto* detail = sheetLabel(parts.join(QStringLiteral(" · ")), 13, AppTheme::mutedText);
    detail->setWordWrap(true);
    // Caps the detail at two lines plus 4 px, so a long line is cut off rather than making the
    // card taller.
    detail->setMaximumHeight(detail->fontMetrics().lineSpacing() * 2 + 4);
    layout->addWidget(detail);
    if (record.unsupportedReason) {
        layout->addWidget(sheetLabel(*record.unsupportedReason, 13, AppTheme::error));
    }
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    _refund->setObjectName(QStringLiteral("refundButton"));
    _refund->setProperty("role", QStringLiteral("primary"));
    _refund->setStyleSheet(QStringLiteral("min-height: 36px; font-size: 15px;"));
    // The button needs both the record's support and the sheet's permission, which is false while
    // issuing or while the record awaits verification.
    _refund->setEnabled(record.refundSupported && enabled);
    connect(_refund, &QPushButton::clicked, this, &RefundableCard::refundRequested);
    actions->addWidget(_refund);
    layout->addLayout(actions);
    // Unsupported cards are faded to 0.55 opacity, and the reason is shown in red above.
    if (!record.refundSupported) {
        auto* faded = new QGraphicsOpacityEffect(this);
        faded->setOpacity(0.55);
        setGraphicsEffect(faded);
    }
}

QStringList RefundableCard::texts() const {
    return labelTexts(this);
}

// --- the sheet -----------------------------------------------------------------------------

RefundIssueSheet::RefundIssueSheet(ApiClient& api, QWidget* parent)
    : SheetWidget(parent),
      _repository(api),
      _scope(sheetLabel(QString(), 13, AppTheme::mutedText)),
      _search(new QLineEdit),
      _bannerLayout(new QVBoxLayout) {
    // The constructor ends with `_load`, so the first load starts as the sheet is built.
    setObjectName(QStringLiteral("refundIssueSheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);
    auto* title = sheetLabel(QStringLiteral("发起退款"), 20, AppTheme::text, true);
    title->setObjectName(QStringLiteral("sheetTitle"));
    layout->addWidget(title);
    _scope->setObjectName(QStringLiteral("refundScope"));
    _scope->hide();
    layout->addWidget(_scope);

    _search->setObjectName(QStringLiteral("refundSearch"));
    _search->setPlaceholderText(QStringLiteral("按收款单号 / 微信单号查"));
    QAction* find = _search->addAction(
        icons::icon(QStringLiteral("search"), AppTheme::color(AppTheme::brand)),
        QLineEdit::TrailingPosition);
    // The search icon and Return both reload using the trimmed keyword.
    connect(find, &QAction::triggered, this, [this] { _load(); });
    connect(_search, &QLineEdit::returnPressed, this, [this] { _load(); });
    layout->addWidget(_search);
    _bannerLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(_bannerLayout);

    _bodyLayout = addListArea(layout, QStringLiteral("refundIssueContent"));

    _load();
}

QSize RefundIssueSheet::sizeHint() const {
    return shareOfWindow(kHeightShare, 680);
}

// Cards are found under the current body, so the list is empty while loading or showing an error.
QList<RefundableCard*> RefundIssueSheet::cards() const {
    return _body ? _body->findChildren<RefundableCard*>() : QList<RefundableCard*>();
}

// The button exists only when the banner was built for a retryable result.
QPushButton* RefundIssueSheet::retryButton() const {
    return _bannerWidget ? _bannerWidget->findChild<QPushButton*>(QStringLiteral("refundIssueRetry"))
                         : nullptr;
}

QString RefundIssueSheet::scopeText() const {
    return _scope->isHidden() ? QString() : _scope->text();
}

QString RefundIssueSheet::bannerText() const {
    return _bannerWidget ? labelTexts(_bannerWidget).join(QLatin1Char('\n')) : QString();
}

// The toast is dropped silently when no overlay host is found.
void RefundIssueSheet::_toast(const QString& text) {
    if (OverlayHost* host = OverlayHost::of(this)) {
        host->showToast(text);
    }
}

// Only the latest load applies its result: an earlier load that finishes later stops at
// `ticket.take()`. The repository is copied so the call does not depend on the member. Clearing
// `_error` and rendering before the call makes the body show loading.
QCoro::Task<> RefundIssueSheet::_load() {
    const LatestLoad::Ticket ticket = _loads.begin(this);
    PosRefundRepository repository = _repository;
    const QString keyword = _search->text().trimmed();
    _error.reset();
    _render();
    QCoro::Task<RefundablePayRecordPage> call = repository.refundablePayRecords(keyword);
    LatestLoad::Loaded<RefundablePayRecordPage> loaded = co_await LatestLoad::read(call);
    if (!ticket.take()) {
        co_return;
    }
    // On failure `_page` keeps the previous list; `_render` still prefers the error body because
    // it checks `_error` first.
    if (loaded.value) {
        _page = std::move(loaded.value);
        // The list read after an unknown outcome shows what is left to refund.
        for (auto it = _unverified.begin(); it != _unverified.end();) {
            // Each entry holds the load number that was next when its outcome became unknown. A
            // load numbered at or above it started after that point, so its list already reflects
            // the refund. For example, with 7 stored, a finishing load 6 keeps the block and load
            // 7 lifts it.
            it = ticket.number() >= it.value() ? _unverified.erase(it) : std::next(it);
        }
    } else {
        _error = QStringLiteral("加载可退收款失败：%1").arg(loaded.failure);
    }
    _render();
}

QCoro::Task<> RefundIssueSheet::_refund(RefundablePayRecord record) {
    // A record whose outcome is unknown cannot be refunded again until a later load clears it.
    if (_issuing || _unverified.contains(record.id)) {
        co_return;
    }
    const Liveness liveness(this);
    const std::optional<RefundInput> input = co_await showRefundAmountDialog(this, record);
    // `_issuing` is checked again because another call may have started while the dialog was open.
    if (!input || !liveness || _issuing) {
        co_return;
    }
    const Refunding refunding{record.id, input->amount, input->reason};
    const MoneyCall<Refunding>::Sending<PosRefundIssueResult> sending =
        [repository = _repository, refunding](QByteArray key) mutable {
            return repository.issueRefund(refunding.payRecordId, refunding.reason, refunding.amount,
                                          std::move(key));
        };
    // Rendering with `_issuing` set disables every card button and the retry button while the call
    // is in flight.
    _setIssuing(true);
    MoneyAnswer<PosRefundIssueResult> answer = co_await _refunds.send(refunding, sending);
    if (!liveness) {
        co_return;
    }
    // Three outcomes follow: done stores the result for the banner and reloads; unknown blocks the
    // record and reloads; failure only shows a toast, leaving `_result` and the list unchanged.
    _setIssuing(false);
    if (answer.done()) {
        _result = std::move(answer.value);
        _toast(_result->succeeded()
                   ? QStringLiteral("退款成功 %1").arg(yuan(_result->amount))
                   : QStringLiteral("退款未完成：%1").arg(_result->statusZh));
        _load();
    } else if (answer.unknown()) {
        // The money may have left: this payment waits for the list to say what is left.
        _unverified.insert(record.id, _loads.nextNumber());
        _toast(kUnknownOutcome);
        _load();
    } else {
        _toast(QStringLiteral("退款失败：%1").arg(answer.failure));
    }
}

QCoro::Task<> RefundIssueSheet::_retry() {
    // A retry needs a result that allows one, and no call already running; it always targets
    // `_result->id`.
    if (_issuing || !_result || !_result->canRetry()) {
        co_return;
    }
    const Liveness liveness(this);
    const qint64 refundId = _result->id;
    const MoneyCall<qint64>::Sending<PosRefundIssueResult> sending =
        [repository = _repository, refundId](QByteArray key) mutable {
            return repository.retryIssue(refundId, std::move(key));
        };
    _setIssuing(true);
    MoneyAnswer<PosRefundIssueResult> answer = co_await _payoutRetries.send(refundId, sending);
    if (!liveness) {
        co_return;
    }
    _setIssuing(false);
    if (answer.done()) {
        _result = std::move(answer.value);
        _toast(_result->succeeded() ? QStringLiteral("重试成功 %1").arg(yuan(_result->amount))
                                    : QStringLiteral("仍未成功：%1").arg(_result->statusZh));
        _load();
    } else if (answer.unknown()) {
        _toast(kUnknownOutcome);
        _load();
    } else {
        _toast(QStringLiteral("重试失败：%1").arg(answer.failure));
    }
}

// Re-rendering right away updates every button's enabled state to match.
void RefundIssueSheet::_setIssuing(bool issuing) {
    _issuing = issuing;
    _render();
}

QWidget* RefundIssueSheet::_banner(const PosRefundIssueResult& result) {
    auto* banner = new QWidget;
    banner->setObjectName(QStringLiteral("refundBanner"));
    banner->setAttribute(Qt::WA_StyledBackground);
    const bool success = result.succeeded();
    const QRgb tone = success ? AppTheme::success : AppTheme::error;
    // The outcome is also exposed as a dynamic property on the banner.
    banner->setProperty("success", success);
    banner->setStyleSheet(QStringLiteral("QWidget#refundBanner { background: white; border: 1px "
                                         "solid %1; border-radius: 12px; }")
                              .arg(AppTheme::css(tone)));
    auto* layout = new QVBoxLayout(banner);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(4);
    QString headline;
    if (success) {
        headline = QStringLiteral("已退款 %1（%2）")
                       .arg(yuan(result.amount), result.paymentMethodLabel.value_or(QString()));
        if (present(result.userReceivedAccount)) {
            headline += QStringLiteral(" → %1").arg(*result.userReceivedAccount);
        }
    } else {
        headline = QStringLiteral("退款未完成：%1（%2）").arg(yuan(result.amount), result.statusZh);
    }
    layout->addWidget(sheetLabel(headline, 14, tone, true));
    if (present(result.outRefundNo)) {
        layout->addWidget(
            sheetLabel(QStringLiteral("退款单号 %1").arg(*result.outRefundNo), 13, AppTheme::mutedText));
    }
    if (!success && present(result.errorMessage)) {
        layout->addWidget(
            sheetLabel(QStringLiteral("原因：%1").arg(*result.errorMessage), 13, AppTheme::error));
    }
    if (result.canRetry()) {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* retry = new QPushButton(QStringLiteral("重试打款"));
        retry->setObjectName(QStringLiteral("refundIssueRetry"));
        retry->setProperty("role", QStringLiteral("secondary"));
        // Rebuilt on every render, so the button tracks `_issuing`.
        retry->setEnabled(!_issuing);
        connect(retry, &QPushButton::clicked, this, [this] { _retry(); });
        row->addWidget(retry);
        layout->addLayout(row);
    }
    return banner;
}

// Each render rebuilds the banner from `_result` and the body from state, in this order: loading,
// error, empty, cards. The scope line appears once a page exists and stays visible through later
// errors.
void RefundIssueSheet::_render() {
    if (_page) {
        _scope->setText(QStringLiteral("范围：%1%2").arg(
            _page->scopeLabel,
            _page->hasActiveShift ? QString() : QStringLiteral("（当前未开班）")));
        _scope->show();
    }
    if (_bannerWidget) {
        // Hiding first removes the old banner at once; deleteLater only deletes it when control
        // returns to the event loop.
        _bannerWidget->hide();
        _bannerWidget->deleteLater();
        _bannerWidget = nullptr;
    }
    if (_result) {
        _bannerWidget = _banner(*_result);
        _bannerLayout->addWidget(_bannerWidget);
        _bannerWidget->show();  // at once, not by the layout's posted call
    }
    QWidget* next = nullptr;
    if (_loads.stale()) {
        next = loadingBody(QStringLiteral("refundIssue"));
    } else if (_error) {
        next = failureBody(QStringLiteral("refundIssue"), *_error, [this] { _load(); });
    } else if (!_page || _page->records.isEmpty()) {
        next = emptyBody(QStringLiteral("refundIssueEmpty"),
                         QStringLiteral("本范围内没有可退的收款"));
    } else {
        next = new QWidget;
        auto* layout = new QVBoxLayout(next);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        for (const RefundablePayRecord& record : _page->records) {
            // The card is enabled unless a call is in flight or this record's outcome is unknown.
            auto* card = new RefundableCard(record, !_issuing && !_unverified.contains(record.id));
            connect(card, &RefundableCard::refundRequested, this,
                    [this, record] { _refund(record); });
            layout->addWidget(card);
        }
    }
    replaceBody(_body, next, _bodyLayout);
}

// `api` is captured by reference and must still exist whenever the factory runs.
QCoro::Task<> showRefundIssueSheet(QWidget* context, ApiClient& api) {
    return presentSheet(context, [&api] { return new RefundIssueSheet(api); });
}
