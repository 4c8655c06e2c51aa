#pragma once

#include "data/models/pos_pay.h"
#include "data/repositories/pos_pay_repository.h"
#include "features/common/async_kit.h"

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class ScanPaySheet;

// How the payment-code sheet ended for the collection: paid, not paid, or unknown (the
// charge may have gone through; only the payment records can tell), with the cashier sent to
// those records (`toRecords`).
enum class ScanPayOutcome { success, closed, unsettled, toRecords };

struct ScanPaySheetOptions {
    // Time between two status requests while the customer confirms on the phone.
    std::chrono::milliseconds pollInterval{1500};
    // How long the customer may take before the charge is given up.
    std::chrono::milliseconds payingLimit{std::chrono::seconds(100)};
    // Reads a payment code with the camera; none hides the camera button.
    std::function<QCoro::Task<std::optional<QString>>(QWidget*)> cameraScan;
    // Told each stage the sheet enters, so that the customer's side can follow it.
    std::function<void(const ScanPaySheet&)> stageChanged;
    // Opens the payment records over the window ("去收款记录核对").
    std::function<void(QWidget*)> openRecords;
};

// Charges the customer's payment code for one order: read by a scanner (which types into
// the field), by hand or by the camera. While the customer confirms on the phone the sheet
// asks the service until the charge is decided or given up, and the cashier may cancel it.
class ScanPaySheet : public QWidget {
    Q_OBJECT
public:
    enum class Stage { waiting, submitting, userPaying, success, failed };

    ScanPaySheet(qint64 orderId, QString amount, QString tradeNo, bool cameraScanEnabled,
                 PosPayRepository repository, ScanPaySheetOptions options = {},
                 QWidget* parent = nullptr);

    Stage stage() const { return _stage; }
    const QString& message() const { return _message; }
    bool retryable() const { return _retryable; }
    qint64 payRecordId() const { return _payRecordId; }
    bool isPolling() const;
    // A charge whose outcome is unknown holds the sheet: no other code can be charged, and
    // the only ways on are "再查一次" and "去收款记录核对".
    bool isLocked() const { return _stage == Stage::failed && !_retryable; }
    bool isRechecking() const { return _rechecking; }

    QCoro::Task<> _submit(QString code);
    void _afterAttempt(const PosScanPay& answer);
    void _startPolling();
    void _poll();
    QCoro::Task<> _cancelPending();
    // Asks the service again how the unknown charge ended.
    QCoro::Task<> recheck();
    // Closes the sheet and opens the payment records.
    void checkRecords();
    void _restart();
    void _close();
    void _onChanged(const QString& text);
    QCoro::Task<> _scanByCamera();
    void _refocus();
    int _secondsLeft() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    using Clock = std::chrono::steady_clock;

    // One charge as the cashier asked for it: this order with this code.
    struct Charge {
        qint64 orderId = 0;
        QString code;
        bool operator==(const Charge&) const = default;
    };

    QCoro::Task<MoneyAnswer<PosScanPay>> _charge(Charge charge);
    void _afterStatus(const PosScanPay& answer);

    QCoro::Task<> _askStatus(qint64 payRecordId);
    void _stopPolling();
    void _setStage(Stage stage);
    void _render();

    qint64 _orderId;
    QString _amount;
    QString _tradeNo;
    PosPayRepository _repository;
    ScanPaySheetOptions _options;

    QLabel* _icon;
    QLabel* _title;
    QStackedWidget* _bodies;
    QStackedWidget* _actions;
    QLineEdit* _field;
    QLabel* _countdown;
    QLabel* _failureIcon;
    QLabel* _messageLabel;
    QLabel* _failureHint;
    QLabel* _recordLabel;
    QPushButton* _cancelPendingButton;
    QPushButton* _restartButton;
    QPushButton* _recheckButton;
    QPushButton* _recordsButton;
    QTimer* _pollTimer;

    Stage _stage = Stage::waiting;
    QString _message;
    bool _retryable = true;
    qint64 _payRecordId = 0;
    std::optional<Clock::time_point> _payingSince;
    bool _cancelling = false;
    bool _rechecking = false;
    bool _closed = false;
    MoneyCall<Charge> _charges;
    // The charge whose answer was lost; none once the service said how it went.
    std::optional<Charge> _unknownCharge;
};

// Opens the payment-code sheet for an order; it cannot be dismissed from outside. Gives
// `success` only when the sheet saw proof of the payment, `closed` in every other case.
QCoro::Task<ScanPayOutcome> showScanPaySheet(QWidget* context, QString amount,
                                             bool cameraScanEnabled, qint64 orderId,
                                             PosPayRepository repository, QString tradeNo,
                                             ScanPaySheetOptions options = {});
