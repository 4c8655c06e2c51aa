/*
 * Shows the notice for a money call whose outcome is unknown and reports how it ended. recheck
 * runs the caller's recheck coroutine with both buttons disabled, and finishes the overlay with
 * UnsettledEnd::settled only when the answer is true. The records button hands over to
 * checkInRecords instead. showUnsettledNotice presents the notice as a dialog and turns the
 * overlay's result into an UnsettledEnd.
 */
#include "features/common/unsettled_notice.h"

#include "core/navigation/overlay_host.h"
#include "features/common/async_kit.h"
#include "features/common/records_check.h"
#include "features/common/sheet_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UnsettledNotice::UnsettledNotice(UnsettledNoticeOptions options, QWidget* parent)
    : SheetWidget(parent), _options(std::move(options)) {
    setObjectName(QStringLiteral("unsettledNotice"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 20, 16);
    layout->setSpacing(12);
    if (!_options.title.isEmpty()) {
        layout->addWidget(dialogTitleLabel(_options.title));
    }
    QLabel* text = dialogTextLabel(_options.text);
    text->setObjectName(QStringLiteral("unsettledText"));
    layout->addWidget(text);
    layout->addSpacing(8);

    _records = new QPushButton(QStringLiteral("去收款记录核对"));
    _records->setObjectName(QStringLiteral("unsettledRecords"));
    _records->setProperty("role", QStringLiteral("text"));
    _recheck = new QPushButton(QStringLiteral("再查一次"));
    _recheck->setObjectName(QStringLiteral("unsettledRecheck"));
    _recheck->setProperty("role", QStringLiteral("primary"));
    _recheck->setStyleSheet(QStringLiteral("min-height: 40px; font-size: 15px;"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(_records);
    buttons->addWidget(_recheck);
    layout->addLayout(buttons);

    connect(_recheck, &QPushButton::clicked, this, [this] { recheck(); });
    connect(_records, &QPushButton::clicked, this, [this] {
        // While a recheck runs, this is ignored; the buttons are disabled then as well.
        if (!_checking) {
            checkInRecords(this, _options.openRecords, UnsettledEnd::toRecords);
        }
    });
    _render();
}

// Returns at once while a check is running, when there is no recheck callback, or once the sheet
// is closed, so repeated taps start only one request.
QCoro::Task<> UnsettledNotice::recheck() {
    if (_checking || !_options.recheck || isClosed()) {
        co_return;
    }
    // Taken before the await and tested after it, before any member of the notice is touched
    // again.
    const Liveness liveness(this);
    _checking = true;
    _render();
    QCoro::Task<bool> asking = _options.recheck();
    bool settled = false;
    try {
        settled = co_await std::move(asking);
    } catch (const std::exception&) {
        // No answer says nothing new: the notice stays.
    }
    // When liveness fails, the notice's members are not touched at all.
    if (!liveness) {
        co_return;
    }
    _checking = false;
    _render();
    // Only a true answer ends the notice; a false answer or an exception re-enables both buttons
    // and keeps it open.
    if (settled) {
        OverlayHost::finish(this, UnsettledEnd::settled);
    }
}

void UnsettledNotice::_render() {
    _recheck->setEnabled(!_checking);
    _records->setEnabled(!_checking);
}

// A missing host, an empty result or a result that holds no UnsettledEnd all read as
// UnsettledEnd::closed.
QCoro::Task<UnsettledEnd> showUnsettledNotice(QWidget* context, UnsettledNoticeOptions options) {
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        co_return UnsettledEnd::closed;
    }
    auto* notice = new UnsettledNotice(std::move(options));
    const auto result = co_await host->present(notice, {OverlayKind::Dialog, false, 0, 420});
    if (result) {
        if (const auto* end = std::any_cast<UnsettledEnd>(&*result)) {
            co_return *end;
        }
    }
    co_return UnsettledEnd::closed;
}
