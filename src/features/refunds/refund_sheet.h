#pragma once

#include "data/models/pos_refund.h"
#include "data/repositories/pos_refund_repository.h"
#include "features/common/async_kit.h"
#include "features/common/sheet_widget.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class ApiClient;
class QPushButton;
class QVBoxLayout;

// What the operator may do with after-sale requests: deciding (通过并退款, 拒绝) needs
// "mall_refund.approve", paying out again (重试打款) "mall_refund.update".
struct RefundRights {
    bool approve = true;
    bool update = true;
};

// One after-sale request: what, why, who, and what can be done with it now.
class RefundCard : public QWidget {
    Q_OBJECT
public:
    // `busy`: this request is being handled; `locked`: another one is. An action `rights`
    // does not cover shows locked, as the menu shows its entries, rather than failing after
    // the confirmation.
    RefundCard(const PosRefund& refund, bool busy, bool locked, RefundRights rights = {},
               QWidget* parent = nullptr);

    qint64 refundId() const { return _refundId; }
    QStringList texts() const;
    // Null when the card does not offer the action.
    QPushButton* approveButton() const { return _approve; }
    QPushButton* rejectButton() const { return _reject; }
    QPushButton* retryButton() const { return _retry; }

signals:
    void approveRequested();
    void rejectRequested();
    void retryRequested();

private:
    qint64 _refundId;
    QPushButton* _approve = nullptr;
    QPushButton* _reject = nullptr;
    QPushButton* _retry = nullptr;
};

// The after-sale requests waiting for approval or whose payout failed: approve, reject, retry.
// Money leaves the merchant here, so one request is handled at a time.
class RefundSheet : public SheetWidget {
    Q_OBJECT
public:
    enum class Filter { pending, abnormal, all };

    explicit RefundSheet(ApiClient& api, RefundRights rights = {}, QWidget* parent = nullptr);

    Filter filter() const { return _filter; }
    bool isLoading() const { return _loads.stale(); }
    const std::optional<QString>& error() const { return _error; }
    const std::optional<QList<PosRefund>>& refunds() const { return _refunds; }
    std::optional<qint64> busyId() const { return _busyId; }
    QPushButton* chip(Filter filter) const;
    QList<RefundCard*> cards() const;

    QSize sizeHint() const override;

    void chooseFilter(Filter filter);
    QCoro::Task<> _load();
    QCoro::Task<> _decide(PosRefund refund, bool approve);
    QCoro::Task<> _retry(PosRefund refund);

private:
    void _render();
    void _setBusy(std::optional<qint64> id);
    void _toast(const QString& text);
    // After a call whose outcome nobody knows, the list is read again: only the service's
    // books say whether the money moved.
    void _unknownOutcome();

    PosRefundRepository _repository;
    RefundRights _rights;
    QList<QPushButton*> _chips;
    QVBoxLayout* _bodyLayout = nullptr;
    QWidget* _body = nullptr;

    Filter _filter = Filter::pending;
    LatestLoad _loads;
    std::optional<QString> _error;
    std::optional<QList<PosRefund>> _refunds;
    std::optional<qint64> _busyId;
    // An action on a request: approve, reject or retry. One whose outcome is not known yet
    // goes again under its first key.
    struct Decision {
        qint64 refundId = 0;
        QString action;
        bool operator==(const Decision&) const = default;
    };
    MoneyCall<Decision> _decisions;
};

QCoro::Task<> showRefundSheet(QWidget* context, ApiClient& api, RefundRights rights = {});
