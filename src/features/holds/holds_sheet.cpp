/*
 * Shows the hold box: the held orders from the shared HoldsProvider, each with resume and void.
 * The sheet rebuilds its body whenever the provider reports a change. Resume fetches the hold's
 * details and closes the sheet with that hold as its result. Void asks for confirmation, cancels
 * the hold on the service and invalidates the shared list. _busyId marks the one row with a
 * request running and is passed to rows on every rebuild, so the spinner survives a reload.
 * showHoldsSheet presents the sheet and turns its result into an optional PosHold.
 */
#include "features/holds/holds_sheet.h"

#include "core/api/api_exception.h"
#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/busy_indicator.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "features/common/async_kit.h"
#include "features/common/confirm_dialog.h"
#include "state/holds_provider.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kSeparator = QStringLiteral(" · ");
// The box never covers more of the window than this.
constexpr double kHeightShare = 0.7;

// A plain label styled with size and colour. A transparent background lets the row's own
// background show through, and bold adds weight 600.
QLabel* label(const QString& text, int size, QRgb color, bool bold = false) {
    auto* result = plainLabel(text);
    result->setStyleSheet(
        QStringLiteral("font-size: %1px; color: %2; background: transparent; %3")
            .arg(size)
            .arg(AppTheme::css(color), bold ? QStringLiteral("font-weight: 600;") : QString()));
    return result;
}

QString errorText(const std::exception& error) {
    // An ApiException gives its own message. Any other exception gives its what() text.
    if (const auto* api = dynamic_cast<const ApiException*>(&error)) {
        return api->message();
    }
    return QString::fromUtf8(error.what());
}

}  // namespace

// --- a row ---------------------------------------------------------------------------------

HoldRow::HoldRow(const PosHold& hold, bool busy, std::function<void()> onResume,
                 std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent),
      _holdId(hold.id),
      _void(new QToolButton),
      _resume(new QPushButton),
      _spinner(new BusyIndicator(Qt::white, 18, _resume)) {
    setObjectName(QStringLiteral("holdRow"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("HoldRow { background: %1; border: 1px solid %2; "
                                 "border-radius: 12px; }")
                      .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::border)));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* name = label(hold.label(), 16, AppTheme::text, true);
    name->setObjectName(QStringLiteral("holdLabel"));
    auto* summary = label(summaryLine(hold), 13, AppTheme::mutedText);
    summary->setObjectName(QStringLiteral("holdSummary"));
    texts->addWidget(name);
    texts->addWidget(summary);
    const QString people = peopleLine(hold);
    if (!people.isEmpty()) {
        auto* peopleLabel = label(people, 13, AppTheme::mutedText);
        peopleLabel->setObjectName(QStringLiteral("holdPeople"));
        texts->addWidget(peopleLabel);
    }

    _void->setObjectName(QStringLiteral("holdVoid"));
    _void->setIcon(icons::icon(QStringLiteral("trash"), AppTheme::color(AppTheme::mutedText)));
    _void->setIconSize(QSize(20, 20));
    _void->setToolTip(QStringLiteral("作废"));
    _void->setAccessibleName(QStringLiteral("作废"));
    _void->setAutoRaise(true);
    _void->setCursor(Qt::PointingHandCursor);
    // Both callbacks are moved into the connections, so the row owns them for its lifetime.
    connect(_void, &QToolButton::clicked, this, [onCancel = std::move(onCancel)] { onCancel(); });

    _resume->setObjectName(QStringLiteral("holdResume"));
    _resume->setProperty("role", QStringLiteral("primary"));
    _resume->setStyleSheet(QStringLiteral("min-height: 36px; min-width: 72px; font-size: 15px;"));
    _resume->setCursor(Qt::PointingHandCursor);
    // The spinner is laid out inside the resume button, centred over where its label would be.
    auto* spinnerLayout = new QHBoxLayout(_resume);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(_spinner, 0, Qt::AlignCenter);
    connect(_resume, &QPushButton::clicked, this, [onResume = std::move(onResume)] { onResume(); });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(8);
    row->addLayout(texts, 1);
    row->addWidget(_void, 0, Qt::AlignVCenter);
    row->addWidget(_resume, 0, Qt::AlignVCenter);
    setBusy(busy);
}

QString HoldRow::summaryLine(const PosHold& hold) {
    // For example, 3 items with a created time give "3 件 · <amount> · <time>". A missing or empty
    // time is left out.
    QStringList parts{QStringLiteral("%1 件").arg(hold.itemCount), hold.totalFee.display()};
    if (hold.createdAt && !hold.createdAt->isEmpty()) {
        parts.append(*hold.createdAt);
    }
    return parts.join(kSeparator);
}

QString HoldRow::peopleLine(const PosHold& hold) {
    QStringList parts;
    if (hold.staffName && !hold.staffName->isEmpty()) {
        parts.append(QStringLiteral("经手 %1").arg(*hold.staffName));
    }
    if (hold.memberName && !hold.memberName->isEmpty()) {
        parts.append(QStringLiteral("会员 %1").arg(*hold.memberName));
    }
    if (hold.subShopName && !hold.subShopName->isEmpty()) {
        parts.append(*hold.subShopName);
    }
    // Empty when staff, member and sub-shop are all absent or empty. The row then omits that line.
    return parts.join(kSeparator);
}

void HoldRow::setBusy(bool busy) {
    _void->setEnabled(!busy);
    _resume->setEnabled(!busy);
    // The spinner takes the label's place so the button keeps its size.
    _resume->setText(busy ? QString() : QStringLiteral("取单"));
    // Set on every call, because the visible text is empty while busy.
    _resume->setAccessibleName(QStringLiteral("取单"));
    _spinner->setVisible(busy);
}

// --- the sheet -----------------------------------------------------------------------------

HoldsSheet::HoldsSheet(ApiClient& api, HoldsProvider& holds, QWidget* parent)
    : SheetWidget(parent),
      _repository(api),
      _holds(holds),
      _count(label(QString(), 14, AppTheme::mutedText)),
      _bodyLayout(new QVBoxLayout) {
    setObjectName(QStringLiteral("holdsSheet"));

    auto* title = label(QStringLiteral("挂单箱"), 20, AppTheme::text, true);
    title->setObjectName(QStringLiteral("holdsTitle"));
    _count->setObjectName(QStringLiteral("holdsCount"));
    auto* refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("holdsRefresh"));
    refresh->setIcon(icons::icon(QStringLiteral("refresh"), AppTheme::color(AppTheme::mutedText)));
    refresh->setIconSize(QSize(20, 20));
    refresh->setToolTip(QStringLiteral("刷新"));
    refresh->setAccessibleName(QStringLiteral("刷新"));
    refresh->setAutoRaise(true);
    refresh->setCursor(Qt::PointingHandCursor);
    // Refresh only invalidates the provider. The changed signal then calls _render.
    connect(refresh, &QToolButton::clicked, this, [this] { _holds.invalidate(); });

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(title);
    header->addWidget(_count, 0, Qt::AlignBottom);
    header->addStretch(1);
    header->addWidget(refresh);

    auto* note = label(QStringLiteral("取单后可继续加购或直接收款，收的是同一单号"), 13,
                       AppTheme::mutedText);
    note->setObjectName(QStringLiteral("holdsNote"));
    note->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(8);
    layout->addLayout(header);
    layout->addWidget(note);
    layout->addLayout(_bodyLayout, 1);

    connect(&_holds, &AsyncHolderBase::changed, this, &HoldsSheet::_render);
    // Rendered once straight after watch(), so the sheet shows the provider's state without
    // waiting for a change.
    _holds.watch();
    _render();
}

QList<HoldRow*> HoldsSheet::rows() const {
    return _body ? _body->findChildren<HoldRow*>() : QList<HoldRow*>();
}

void HoldsSheet::_render() {
    // The retry button that asked for this may be inside the old body: let it finish first.
    if (_body) {
        _body->hide();
        _body->deleteLater();
    }
    _body = new QWidget;
    auto* layout = new QVBoxLayout(_body);
    layout->setContentsMargins(0, 8, 0, 0);
    const auto& state = _holds.state();
    // The count is shown only when a list has loaded, not while loading or on error.
    _count->setVisible(state.hasValue());

    if (state.isLoading()) {
        auto* spinner = new BusyIndicator(AppTheme::color(AppTheme::brand), 32);
        spinner->setObjectName(QStringLiteral("holdsSpinner"));
        layout->addStretch(1);
        layout->addWidget(spinner, 0, Qt::AlignCenter);
        layout->addStretch(1);
    } else if (state.hasError()) {
        auto* message =
            label(QStringLiteral("挂单加载失败：%1").arg(AsyncHolderBase::errorText(state.error())),
                  14, AppTheme::error);
        message->setObjectName(QStringLiteral("holdsError"));
        message->setWordWrap(true);
        message->setAlignment(Qt::AlignCenter);
        auto* retry = new QPushButton(QStringLiteral("重试"));
        retry->setObjectName(QStringLiteral("holdsRetry"));
        retry->setProperty("role", QStringLiteral("secondary"));
        connect(retry, &QPushButton::clicked, this, [this] { _holds.invalidate(); });
        layout->addStretch(1);
        layout->addWidget(message);
        layout->addWidget(retry, 0, Qt::AlignCenter);
        layout->addStretch(1);
    } else {
        // A value exists here, because the loading and error cases are handled above.
        const QList<PosHold>& holds = *state.value();
        _count->setText(QStringLiteral("%1 张").arg(holds.size()));
        if (holds.isEmpty()) {
            auto* icon = plainLabel();
            icon->setPixmap(
                icons::pixmap(QStringLiteral("inbox"), 48, AppTheme::color(AppTheme::mutedText)));
            icon->setAlignment(Qt::AlignCenter);
            auto* empty = label(QStringLiteral("暂无挂单"), 15, AppTheme::mutedText);
            empty->setObjectName(QStringLiteral("holdsEmpty"));
            empty->setAlignment(Qt::AlignCenter);
            layout->addStretch(1);
            layout->addWidget(icon);
            layout->addWidget(empty);
            layout->addStretch(1);
        } else {
            auto* list = new QWidget;
            list->setObjectName(QStringLiteral("holdsList"));
            auto* rowsLayout = new QVBoxLayout(list);
            rowsLayout->setContentsMargins(0, 0, 0, 0);
            rowsLayout->setSpacing(8);
            for (const PosHold& hold : holds) {
                // Each row gets a copy of its hold, because the row and the list it came from are
                // replaced on the next render.
                rowsLayout->addWidget(new HoldRow(
                    hold, _busyId == hold.id, [this, hold] { _resume(hold); },
                    [this, hold] { _cancel(hold); }));
            }
            rowsLayout->addStretch(1);
            auto* scroll = new QScrollArea;
            scroll->setObjectName(QStringLiteral("holdsScroll"));
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidget(list);
            scroll->setStyleSheet(
                QStringLiteral("QScrollArea, QWidget#holdsList { background: transparent; }"));
            scroll->viewport()->setAutoFillBackground(false);
            layout->addWidget(scroll);
        }
    }
    _bodyLayout->addWidget(_body);
    _body->show();  // at once, not by the layout's posted call
}

// Passing nullopt clears every row. Otherwise only the row with that id turns busy.
void HoldsSheet::_setBusy(std::optional<qint64> id) {
    _busyId = id;
    for (HoldRow* row : rows()) {
        row->setBusy(id == row->holdId());
    }
}

void HoldsSheet::_toast(const QString& text) {
    if (OverlayHost* host = OverlayHost::of(this)) {
        host->showToast(text);  // replaces whatever toast is showing
    }
}

QCoro::Task<> HoldsSheet::_resume(PosHold hold) {
    const Liveness liveness(this);
    // Copied so the request still has its repository if the sheet is destroyed during the await.
    PosHoldRepository repository = _repository;
    _setBusy(hold.id);
    std::optional<PosHold> detailed;
    QString failure;
    try {
        detailed = co_await repository.detail(hold.id);
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!liveness) {
        co_return;  // the sheet closed meanwhile
    }
    if (detailed) {
        // Closes the sheet with the detailed hold as its result. The detailed hold, not the list
        // entry, is what showHoldsSheet returns.
        OverlayHost::finish(this, *detailed);
        co_return;
    }
    // On failure the row turns idle again and the sheet stays open.
    _setBusy(std::nullopt);
    _toast(QStringLiteral("取单失败：%1").arg(failure));
}

QCoro::Task<> HoldsSheet::_cancel(PosHold hold) {
    const Liveness liveness(this);
    PosHoldRepository repository = _repository;
    // The provider is taken as a pointer before any await, so it can be invalidated after the
    // sheet closes.
    HoldsProvider* holds = &_holds;
    // The dialog is started but not yet awaited, so its confirm button already exists when the
    // styling below searches for it.
    auto asking = showConfirmDialog(
        this, QStringLiteral("作废挂单"),
        QStringLiteral("作废 %1？作废后无法取回，需要重新收银。").arg(hold.label()),
        QStringLiteral("作废"));
    // The dialog is up by now; voiding cannot be undone, so its button is red.
    if (OverlayHost* host = OverlayHost::of(this); host && host->topContent()) {
        if (auto* confirm =
                host->topContent()->findChild<QPushButton*>(QStringLiteral("confirmButton"))) {
            confirm->setStyleSheet(confirm->styleSheet() +
                                   QStringLiteral("background: %1; color: white;")
                                       .arg(AppTheme::css(AppTheme::error)));
        }
    }
    // A declined dialog or a closed sheet ends here without a request.
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !liveness) {
        co_return;
    }
    _setBusy(hold.id);
    bool cancelled = false;
    QString failure;
    try {
        co_await repository.cancel(hold.id);
        cancelled = true;
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    // On success the list reloads through the provider, and the voided row disappears on the next
    // render.
    if (cancelled) {
        holds->invalidate();  // the shared list, so it reloads even if the box has closed
    }
    if (!liveness) {
        co_return;
    }
    if (!cancelled) {
        _toast(QStringLiteral("作废失败：%1").arg(failure));
    }
    _setBusy(std::nullopt);
}

QCoro::Task<std::optional<PosHold>> showHoldsSheet(QWidget* context, ApiClient& api,
                                                   HoldsProvider& holds) {
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        co_return std::nullopt;
    }
    auto* sheet = new HoldsSheet(api, holds);
    OverlayOptions options;
    options.kind = OverlayKind::Sheet;
    // The height is a share of the window, for example 0.7 × 800 px gives 560 px.
    options.height = static_cast<int>(context->window()->height() * kHeightShare);
    const auto result = co_await host->present(sheet, options);
    if (result) {
        // The pointer form of any_cast gives null when the sheet closed without a hold, and the
        // result is then nullopt.
        if (const auto* hold = std::any_cast<PosHold>(&*result)) {
            co_return *hold;
        }
    }
    co_return std::nullopt;
}
