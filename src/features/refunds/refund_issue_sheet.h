#pragma once

#include "data/models/pos_refund.h"
#include "data/repositories/pos_refund_repository.h"
#include "features/common/async_kit.h"
#include "features/common/sheet_widget.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class ApiClient;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// What the amount dialog gives back.
struct RefundInput {
    Money amount;
    QString reason;  // trimmed, possibly empty
};

// Asks how much of one payment to give back, and why.
class RefundAmountDialog : public QWidget {
    Q_OBJECT
public:
    explicit RefundAmountDialog(const RefundablePayRecord& record, QWidget* parent = nullptr);

    QLineEdit* amountField() const { return _amount; }
    QLineEdit* reasonField() const { return _reason; }
    QPushButton* confirmButton() const { return _confirm; }
    QString validationMessage() const;

    // The input when it is valid, else none with the reason shown in red.
    std::optional<RefundInput> validate();

private:
    Money _refundable;
    QLineEdit* _amount;
    QLineEdit* _reason;
    QLabel* _message;
    QPushButton* _confirm;
};

QCoro::Task<std::optional<RefundInput>> showRefundAmountDialog(QWidget* context,
                                                               RefundablePayRecord record);

// One payment that may be refunded.
class RefundableCard : public QWidget {
    Q_OBJECT
public:
    RefundableCard(const RefundablePayRecord& record, bool enabled, QWidget* parent = nullptr);

    qint64 recordId() const { return _recordId; }
    QPushButton* refundButton() const { return _refund; }
    QStringList texts() const;

signals:
    void refundRequested();

private:
    qint64 _recordId;
    QPushButton* _refund;
};

// Money back for a payment taken at the counter, in full or in part. One refund at a time;
// a refund whose outcome is unknown blocks its payment until the list has been read again.
class RefundIssueSheet : public SheetWidget {
    Q_OBJECT
public:
    explicit RefundIssueSheet(ApiClient& api, QWidget* parent = nullptr);

    bool isLoading() const { return _loads.stale(); }
    bool isIssuing() const { return _issuing; }
    const std::optional<QString>& error() const { return _error; }
    const std::optional<RefundablePayRecordPage>& page() const { return _page; }
    const std::optional<PosRefundIssueResult>& lastResult() const { return _result; }
    QLineEdit* searchField() const { return _search; }
    QList<RefundableCard*> cards() const;
    // Null without a result or without a retry to offer.
    QPushButton* retryButton() const;
    QString scopeText() const;
    QString bannerText() const;

    QSize sizeHint() const override;

    QCoro::Task<> _load();
    QCoro::Task<> _refund(RefundablePayRecord record);
    QCoro::Task<> _retry();

private:
    void _render();
    QWidget* _banner(const PosRefundIssueResult& result);
    void _toast(const QString& text);
    void _setIssuing(bool issuing);

    PosRefundRepository _repository;
    QLabel* _scope;
    QLineEdit* _search;
    QVBoxLayout* _bannerLayout;
    QWidget* _bannerWidget = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    QWidget* _body = nullptr;

    bool _issuing = false;
    LatestLoad _loads;
    std::optional<QString> _error;
    std::optional<RefundablePayRecordPage> _page;
    std::optional<PosRefundIssueResult> _result;
    // Payments whose refund may or may not have happened, with the load that must show
    // their amount again before they can be refunded.
    QHash<qint64, quint64> _unverified;
    // A refund of a payment: confirmed again with the same amount and reason after a lost
    // answer, it goes under the same idempotency key.
    struct Refunding {
        qint64 payRecordId = 0;
        Money amount;
        QString reason;
        bool operator==(const Refunding&) const = default;
    };
    MoneyCall<Refunding> _refunds;
    // Payout retries, by refund.
    MoneyCall<qint64> _payoutRetries;
};

QCoro::Task<> showRefundIssueSheet(QWidget* context, ApiClient& api);
