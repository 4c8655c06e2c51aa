/*
 * Tracks which stored-value sales may still take a customer's money, asks before a second sale to
 * the same customer, and holds the state that card and recharge sales share. A session enters its
 * request in the registry when it sends a new order, closes the entry once the outcome is known,
 * and can drop other sessions' entries once the cashier has checked the records. The button texts
 * and `leave` depend on `isLocked` from the derived sale. `ended` turns a finished wait into a
 * form message and emits `changed`.
 */
#include "features/members/stored_value_sale.h"

#include "core/navigation/overlay_host.h"
#include "features/common/confirm_dialog.h"
#include "features/common/sheet_widget.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>

// Looks for a direct child of the client, so every caller with the same client shares one
// registry; on first use it creates one parented to the client.
PayableSales& PayableSales::of(ApiClient& api) {
    if (auto* sales = api.findChild<PayableSales*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *sales;
    }
    return *new PayableSales(&api);
}

quint64 PayableSales::open(StoredValueKind kind, SaleCustomer customer) {
    // Ids start at 1 and only grow (first open 1, then 2), so 0 never names an entry and can mean
    // "none" as `except` or `_entry`.
    _entries.push_back(Entry{++_last, kind, std::move(customer)});
    return _last;
}

void PayableSales::close(quint64 id) {
    std::erase_if(_entries, [id](const Entry& entry) { return entry.id == id; });
}

bool PayableSales::isPayable(StoredValueKind kind, const SaleCustomer& customer,
                             quint64 except) const {
    // `except` skips the asking session's own entry; `isSame` matches on member id or on a
    // non-empty phone.
    return std::any_of(_entries.begin(), _entries.end(), [&](const Entry& entry) {
        return entry.id != except && entry.kind == kind && entry.customer.isSame(customer);
    });
}

void PayableSales::forget(StoredValueKind kind, const SaleCustomer& customer, quint64 except) {
    std::erase_if(_entries, [&](const Entry& entry) {
        return entry.id != except && entry.kind == kind && entry.customer.isSame(customer);
    });
}

QCoro::Task<bool> clearToSellAgain(SheetWidget* sheet, StoredValueKind kind,
                                   std::function<void(QWidget*)> openRecords) {
    // The sheet may close while the dialog is up; the guard is checked after the await before
    // anything touches it.
    QPointer<SheetWidget> guard(sheet);
    const QString what =
        kind == StoredValueKind::memberCard ? QStringLiteral("办卡") : QStringLiteral("充值");
    const QString text =
        QStringLiteral(
            "这位顾客还有一笔%1收款没有结果，顾客可能已经付款。请先到收款记录核对，"
            "确认没有收到再重新收款。")
            .arg(what);
    QCoro::Task<std::optional<bool>> asking =
        showChoiceDialog(sheet, QStringLiteral("还有一笔待收"), text,
                         QStringLiteral("去收款记录核对"), QStringLiteral("已核对，继续收款"));
    const std::optional<bool> toRecords = co_await std::move(asking);
    // No choice (the dialog dismissed) counts as stopping.
    if (!SheetWidget::stillOpen(guard) || !toRecords) {
        co_return false;
    }
    if (*toRecords) {
        checkInRecords(guard, openRecords);
        co_return false;
    }
    co_return true;
}

StoredValueSession::StoredValueSession(StoredValueKind kind, SaleEndTexts texts, QObject* parent)
    : QObject(parent), _kind(kind), _texts(std::move(texts)) {}

void StoredValueSession::setMessage(const QString& message) {
    // An unchanged message emits nothing, so views do not re-render for it.
    if (_message == message) {
        return;
    }
    _message = message;
    emit changed();
}

bool StoredValueSession::isPayableElsewhere(const SaleCustomer& customer) const {
    return _payable && _payable->isPayable(_kind, customer, _entry);
}

void StoredValueSession::forgetOthers(const SaleCustomer& customer) {
    if (_payable) {
        _payable->forget(_kind, customer, _entry);
    }
}

QString StoredValueSession::primaryText(const QString& ready) const {
    if (_sending) {
        return QStringLiteral("处理中…");
    }
    return isLocked() ? QStringLiteral("再查一次") : ready;
}

QString StoredValueSession::secondaryText() const {
    return isLocked() ? QStringLiteral("去收款记录核对") : QStringLiteral("取消");
}

void StoredValueSession::leave(QWidget* sheet, const std::function<void()>& otherwise) {
    if (isLocked()) {
        checkInRecords(sheet, _openRecords);
    } else if (otherwise) {
        otherwise();
    }
}

void StoredValueSession::enter(const SaleCustomer& customer) {
    // Without a registry `_entry` stays 0, which `leavePayable` treats as nothing to close.
    _entry = _payable ? _payable->open(_kind, customer) : 0;
}

void StoredValueSession::leavePayable() {
    if (_payable && _entry) {
        _payable->close(_entry);
    }
    _entry = 0;
}

void StoredValueSession::ended(CollectionEnd end) {
    switch (end) {
        // A paid end leaves the message and the phase as they are.
        case CollectionEnd::paid:
            return;
        case CollectionEnd::failed:
            _message = _texts.failed;
            break;
        case CollectionEnd::cancelled:
            // The give-up text is used only when the cashier gave up and it is non-empty;
            // otherwise the time-out text.
            _message = _cashierGaveUp && !_texts.gaveUp.isEmpty() ? _texts.gaveUp : _texts.timedOut;
            break;
        case CollectionEnd::unconfirmed:
            _message = cancelUnconfirmedText();
            break;
    }
    _phase = SalePhase::form;
    emit changed();
}
