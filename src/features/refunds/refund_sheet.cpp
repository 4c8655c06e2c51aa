/*
 * Shows the after-sale requests in a sheet and lets the operator approve, reject or re-run a
 * failed payout, one request at a time. A filter chip sets _filter and starts _load, which fetches
 * the list through the repository and hands it to _render. _render rebuilds the body as loading,
 * failure, empty or a column of RefundCards. Each card's signal calls _decide or _retry, which set
 * _busyId so every card locks, send the action through _decisions, then clear _busyId and toast
 * the result. A done or unknown answer reloads the list; a failed one leaves it as it is.
 */
#include "features/refunds/refund_sheet.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/busy_indicator.h"
#include "core/permission/permissions.h"
#include "core/theme/icons.h"
#include "features/common/confirm_dialog.h"
#include "features/common/sheet_frame.h"
#include "features/common/sheet_parts.h"
#include "state/async_holder.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

namespace {

constexpr double kMaxHeightShare = 0.88;

// Shown by _unknownOutcome for both _decide and _retry when nobody knows whether the action went
// through.
const QString kUnknownOutcome = QStringLiteral("退款结果未知，请刷新后核对");

// At most two lines of a wrapped text.
QLabel* twoLines(const QString& text, QRgb color) {
    auto* label = sheetLabel(text, 13, color);
    label->setWordWrap(true);
    // Caps the height at two line spacings plus 4 px; for example, a spacing of 18 px gives 40 px,
    // and text past the second line is cut off rather than elided.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 4);
    return label;
}

// An action the operator's permissions do not cover: off, with the menu's lock and the
// permission it needs, named.
void lockForPermission(QPushButton* button, const char* code) {
    // The muted text colour at alpha 110 of 255 makes the lock icon faint.
    QColor faint = AppTheme::color(AppTheme::mutedText);
    faint.setAlpha(110);
    // Replaces whatever icon the button had before.
    button->setIcon(icons::icon(QStringLiteral("lock"), faint, 16));
    button->setProperty("permissionLocked", true);
    // The tooltip and the accessible description carry the same text, naming the permission
    // through permissionLabel.
    const QString why =
        QStringLiteral("无权限：需要「%1」").arg(permissionLabel(QString::fromLatin1(code)));
    button->setToolTip(why);
    button->setAccessibleDescription(why);
    button->setCursor(Qt::ForbiddenCursor);
}

}  // namespace

RefundCard::RefundCard(const PosRefund& refund, bool busy, bool locked, RefundRights rights,
                       QWidget* parent)
    : QWidget(parent), _refundId(refund.id) {
    setObjectName(QStringLiteral("refundCard"));
    setAttribute(Qt::WA_StyledBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The 'abnormal' property and the red border both follow needsRetry, so a failed payout stands
    // out whatever its approval status.
    setProperty("abnormal", refund.needsRetry());
    setStyleSheet(QStringLiteral("QWidget#refundCard { background: white; border: 1px solid %1; "
                                 "border-radius: 12px; }")
                      .arg(AppTheme::css(refund.needsRetry() ? AppTheme::error : AppTheme::border)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(4);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(sheetLabel(QStringLiteral("¥%1").arg(refund.amountLabel()), 16, AppTheme::text,
                             true));
    top->addWidget(sheetTag(refund.refundTypeZh, AppTheme::mutedText, AppTheme::pageBackground));
    // A request pending approval gets an error-coloured tag; any other approval status gets a
    // muted one.
    top->addWidget(refund.isPendingApproval()
                       ? sheetTag(refund.approvalStatusZh, AppTheme::error, 0xfffef2f2)
                       : sheetTag(refund.approvalStatusZh, AppTheme::mutedText, AppTheme::disabledFill));
    top->addStretch(1);
    top->addWidget(sheetLabel(refund.createdAt, 13, AppTheme::mutedText));
    layout->addLayout(top);

    layout->addWidget(sheetLabel(
        QStringLiteral("%1 ×%2").arg(refund.mallProductName, refund.quantityText()), 14,
        AppTheme::text));
    // A reason that is absent or empty adds no line.
    if (refund.reason && !refund.reason->isEmpty()) {
        layout->addWidget(twoLines(QStringLiteral("原因：%1").arg(*refund.reason),
                                   AppTheme::mutedText));
    }
    auto* who = new QHBoxLayout;
    who->addWidget(sheetLabel(refund.refundNo, 13, AppTheme::mutedText));
    who->addStretch(1);
    // The customer line appears only with a name, and the phone follows after a space when there
    // is one; a phone without a name is not shown.
    if (!refund.customerName.isEmpty()) {
        who->addWidget(sheetLabel(refund.phone.isEmpty()
                                     ? refund.customerName
                                     : refund.customerName + QLatin1Char(' ') + refund.phone,
                                 13, AppTheme::mutedText));
    }
    layout->addLayout(who);
    // The payout error appears only on a card that needs a retry and has a non-empty message.
    if (refund.needsRetry() && refund.errorMessage && !refund.errorMessage->isEmpty()) {
        layout->addWidget(
            twoLines(QStringLiteral("打款失败：%1").arg(*refund.errorMessage), AppTheme::error));
    }

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    // needsRetry wins over isPendingApproval, so a card offers a retry, or approve and reject, or
    // only its status text; any button it does not create stays null.
    if (refund.needsRetry()) {
        // The busy card shows a spinner in place of the refresh icon.
        if (busy) {
            actions->addWidget(new BusyIndicator(AppTheme::color(AppTheme::brand), 16));
        }
        _retry = new QPushButton(QStringLiteral("重试打款"));
        _retry->setObjectName(QStringLiteral("refundRetry"));
        _retry->setProperty("role", QStringLiteral("secondary"));
        if (!busy) {
            _retry->setIcon(
                icons::icon(QStringLiteral("refresh"), AppTheme::color(AppTheme::mutedText), 16));
        }
        // Enabled only when this card is idle, no request is being handled and the update right is
        // held; locked is also true for the busy card itself.
        _retry->setEnabled(!busy && !locked && rights.update);
        if (!rights.update) {
            // This runs after the refresh icon is set, so the lock icon replaces it.
            lockForPermission(_retry, permissions::kRefundUpdate);
        }
        connect(_retry, &QPushButton::clicked, this, &RefundCard::retryRequested);
        actions->addWidget(_retry);
    } else if (refund.isPendingApproval()) {
        _reject = new QPushButton(QStringLiteral("拒绝"));
        _reject->setObjectName(QStringLiteral("refundReject"));
        _reject->setProperty("role", QStringLiteral("text"));
        _approve = new QPushButton(QStringLiteral("通过并退款"));
        _approve->setObjectName(QStringLiteral("refundApprove"));
        _approve->setProperty("role", QStringLiteral("primary"));
        _approve->setStyleSheet(QStringLiteral("min-height: 38px; font-size: 15px;"));
        // Approve and reject share one enabling rule, and both depend on the approve right.
        for (QPushButton* button : {_reject, _approve}) {
            button->setEnabled(!busy && !locked && rights.approve);
            button->setCursor(Qt::PointingHandCursor);
            if (!rights.approve) {
                lockForPermission(button, permissions::kRefundApprove);
            }
            actions->addWidget(button);
        }
        connect(_reject, &QPushButton::clicked, this, &RefundCard::rejectRequested);
        connect(_approve, &QPushButton::clicked, this, &RefundCard::approveRequested);
    } else {
        actions->addWidget(sheetLabel(refund.statusZh, 13, AppTheme::mutedText));
    }
    layout->addLayout(actions);
}

QStringList RefundCard::texts() const {
    return labelTexts(this);
}

RefundSheet::RefundSheet(ApiClient& api, RefundRights rights, QWidget* parent)
    : SheetWidget(parent), _repository(api), _rights(rights) {
    setObjectName(QStringLiteral("refundSheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);
    auto* title = sheetLabel(QStringLiteral("售后处理"), 20, AppTheme::text, true);
    title->setObjectName(QStringLiteral("sheetTitle"));
    layout->addWidget(title);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    // This order must match Filter's order of pending, abnormal, all, because chip() and _render
    // use the enum's value as the index into _chips.
    const std::pair<Filter, const char*> entries[] = {
        {Filter::pending, "待审批"}, {Filter::abnormal, "打款异常"}, {Filter::all, "全部"}};
    for (const auto& [filter, label] : entries) {
        auto* chip = new QPushButton(QString::fromUtf8(label));
        chip->setObjectName(QStringLiteral("refundChip"));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFocusPolicy(Qt::NoFocus);
        // A click only sets the filter and reloads; _render sets the checked state, so exactly one
        // chip shows as chosen.
        connect(chip, &QPushButton::clicked, this, [this, filter] { chooseFilter(filter); });
        chips->addWidget(chip);
        _chips << chip;
    }
    chips->addStretch(1);
    setStyleSheet(QStringLiteral("QPushButton#refundChip { background: %1; color: %2; border: 1px "
                                 "solid %3; border-radius: 16px; min-height: 32px; padding: 0 "
                                 "14px; font-size: 14px; }"
                                 "QPushButton#refundChip:checked { background: %4; color: %1; "
                                 "border-color: %4; font-weight: 600; }")
                      .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::text),
                           AppTheme::css(AppTheme::border), AppTheme::css(AppTheme::brand)));
    layout->addLayout(chips);

    // _bodyLayout must exist before _load runs, because its first _render places the loading body
    // in it.
    _bodyLayout = addListArea(layout, QStringLiteral("refundContent"));

    // The task is not awaited, so the first load goes on while the sheet is shown.
    _load();
}

QSize RefundSheet::sizeHint() const {
    return shareOfWindow(kMaxHeightShare, 720);
}

QPushButton* RefundSheet::chip(Filter filter) const {
    // QList::value gives null for an index outside _chips.
    return _chips.value(static_cast<qsizetype>(filter));
}

QList<RefundCard*> RefundSheet::cards() const {
    // Empty before the first body exists; otherwise every RefundCard under the current body.
    return _body ? _body->findChildren<RefundCard*>() : QList<RefundCard*>();
}

void RefundSheet::chooseFilter(Filter filter) {
    _filter = filter;
    _load();
}

void RefundSheet::_toast(const QString& text) {
    // Without an OverlayHost above the sheet, no toast is shown.
    if (OverlayHost* host = OverlayHost::of(this)) {
        host->showToast(text);
    }
}

QCoro::Task<> RefundSheet::_load() {
    // Beginning a load makes the tickets of earlier loads stale, so only the newest load writes
    // its answer.
    const LatestLoad::Ticket ticket = _loads.begin(this);
    // The request runs on a copy held in the coroutine rather than on the sheet's member.
    PosRefundRepository repository = _repository;
    std::optional<QString> approval;
    std::optional<QString> status;
    // The pending filter sends approval 'pending', abnormal sends status 'ABNORMAL', and all sends
    // neither.
    if (_filter == Filter::pending) {
        approval = QStringLiteral("pending");
    } else if (_filter == Filter::abnormal) {
        status = QStringLiteral("ABNORMAL");
    }
    // Clearing the error and rendering now puts up the loading body while the request is out.
    _error.reset();
    _render();
    QCoro::Task<QList<PosRefund>> call = repository.list(approval, status);
    LatestLoad::Loaded<QList<PosRefund>> loaded = co_await LatestLoad::read(call);
    if (!ticket.take()) {
        co_return;
    }
    if (loaded.value) {
        _refunds = std::move(loaded.value);
    } else {
        // On failure the previous list stays in _refunds, but _render shows the error first.
        _error = loaded.failure;
    }
    _render();
}

QCoro::Task<> RefundSheet::_decide(PosRefund refund, bool approve) {
    // Only one request is handled at a time; while one is busy, further clicks do nothing.
    if (_busyId) {
        co_return;
    }
    // After each await, Liveness tells whether the sheet still exists; if it does not, no member
    // is touched.
    const Liveness liveness(this);
    const QString what = QStringLiteral("¥%1（%2）").arg(refund.amountLabel(), refund.mallProductName);
    const bool confirmed =
        approve ? co_await showConfirmDialog(
                      this, QStringLiteral("通过退款"),
                      QStringLiteral("同意退 %1。通过后立即向顾客打款。").arg(what),
                      QStringLiteral("通过"))
                : co_await showConfirmDialog(this, QStringLiteral("拒绝退款"),
                                             QStringLiteral("拒绝退 %1。钱不退给顾客。").arg(what),
                                             QStringLiteral("拒绝"));
    // Another action may have started while the question was open.
    if (!confirmed || !liveness || _busyId) {
        co_return;
    }
    // Equal Decisions share a key. Approving request 42 again after a lost answer sends
    // Decision{42, approve} again, while rejecting 42 is a different Decision.
    const Decision decision{refund.id,
                            approve ? QStringLiteral("approve") : QStringLiteral("reject")};
    // _decisions passes the key in, and the call uses a copy of the repository together with the
    // action and the id.
    const MoneyCall<Decision>::Sending<void> sending = [repository = _repository, approve,
                                                        id = refund.id](QByteArray key) mutable {
        return repository.approve(approve, id, std::move(key));
    };
    // Setting busy before sending makes every card render locked while the money call is out.
    _setBusy(refund.id);
    const MoneyAnswer<void> answer = co_await _decisions.send(decision, sending);
    if (!liveness) {
        co_return;
    }
    _setBusy(std::nullopt);
    // Done and unknown both reload the list, unknown with its own toast; a plain failure only
    // toasts and leaves the list as it was.
    if (answer.done()) {
        _toast(approve ? QStringLiteral("已通过，正在打款") : QStringLiteral("已拒绝"));
        _load();
    } else if (answer.unknown()) {
        _unknownOutcome();
    } else {
        _toast(QStringLiteral("操作失败：%1").arg(answer.failure));
    }
}

QCoro::Task<> RefundSheet::_retry(PosRefund refund) {
    if (_busyId) {
        co_return;
    }
    const Liveness liveness(this);
    // The 'retry' action gives a Decision different from any approval or rejection of the same
    // request.
    const Decision decision{refund.id, QStringLiteral("retry")};
    const MoneyCall<Decision>::Sending<void> sending = [repository = _repository,
                                                        id = refund.id](QByteArray key) mutable {
        return repository.retry(id, std::move(key));
    };
    _setBusy(refund.id);
    const MoneyAnswer<void> answer = co_await _decisions.send(decision, sending);
    if (!liveness) {
        co_return;
    }
    _setBusy(std::nullopt);
    if (answer.done()) {
        _toast(QStringLiteral("已重新发起退款"));
        _load();
    } else if (answer.unknown()) {
        _unknownOutcome();
    } else {
        _toast(QStringLiteral("重试失败：%1").arg(answer.failure));
    }
}

void RefundSheet::_unknownOutcome() {
    // The fresh list shows what the service recorded for the request.
    _toast(kUnknownOutcome);
    _load();
}

void RefundSheet::_setBusy(std::optional<qint64> id) {
    _busyId = id;
    _render();
}

void RefundSheet::_render() {
    // Checks exactly the chip whose index equals the filter's value.
    for (qsizetype i = 0; i < _chips.size(); ++i) {
        _chips[i]->setChecked(static_cast<qsizetype>(_filter) == i);
    }
    QWidget* next = nullptr;
    // Bodies are chosen by priority: loading, then error, then empty, then the list; a missing
    // list and an empty one both give the empty body.
    if (_loads.stale()) {
        next = loadingBody(QStringLiteral("refund"));
    } else if (_error) {
        // The failure body's retry only starts a new load.
        next = failureBody(QStringLiteral("refund"), *_error, [this] { _load(); });
    } else if (!_refunds || _refunds->isEmpty()) {
        // The empty text mentions pending requests only under the pending filter.
        next = emptyBody(QStringLiteral("refundEmpty"), _filter == Filter::pending
                                                            ? QStringLiteral("没有待审批的售后")
                                                            : QStringLiteral("没有符合条件的售后"));
    } else {
        next = new QWidget;
        auto* layout = new QVBoxLayout(next);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        for (const PosRefund& refund : *_refunds) {
            // The optional compares equal only when it holds this id, so with no busy request no
            // card is busy.
            auto* card =
                new RefundCard(refund, _busyId == refund.id, _busyId.has_value(), _rights);
            // Each handler captures its PosRefund by value, so an action uses the request as it
            // appeared in this render.
            connect(card, &RefundCard::approveRequested, this,
                    [this, refund] { _decide(refund, true); });
            connect(card, &RefundCard::rejectRequested, this,
                    [this, refund] { _decide(refund, false); });
            connect(card, &RefundCard::retryRequested, this, [this, refund] { _retry(refund); });
            layout->addWidget(card);
        }
    }
    replaceBody(_body, next, _bodyLayout);
}

QCoro::Task<> showRefundSheet(QWidget* context, ApiClient& api, RefundRights rights) {
    // The factory captures api by reference, so it must only be called while api is alive.
    return presentSheet(context, [&api, rights] { return new RefundSheet(api, rights); });
}
