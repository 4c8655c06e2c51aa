#pragma once

#include "data/models/pos_pay.h"

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;
class MerchantQrSheet;

// How the merchant QR sheet ended.
enum class MerchantQrResult { success, closed, refresh };

// Asks the service how the collection stands (order id, pay record id).
using MerchantQrStatusFunction =
    std::function<QCoro::Task<PosWechatPayStatus>(qint64 mallOrderId, qint64 payRecordId)>;

struct MerchantQrSheetOptions {
    std::chrono::milliseconds tickInterval{2000};
    // Counted from the first tick; then the code is given up as expired.
    std::chrono::milliseconds limit{std::chrono::seconds(300)};
    // Told when the wait ends ("success", "failed" or "expired").
    std::function<void(const MerchantQrSheet&)> statusChanged;
    // The order's "pay_method": the sheet names the app the customer scans with.
    QString payMethod = QStringLiteral("wepay");
};

// Shows the code the customer scans with WeChat and waits until the service has the money,
// says the payment failed, or the time is up. Closing it never cancels anything: a payment
// made afterwards is still recorded by the service.
class MerchantQrSheet : public QWidget {
    Q_OBJECT
public:
    MerchantQrSheet(qint64 orderId, MerchantQrStatusFunction status, PosWechatPay pay,
                  MerchantQrSheetOptions options = {}, QWidget* parent = nullptr);

    // "pending", "success", "failed" or "expired".
    const QString& status() const { return _status; }
    QLabel* titleLabel() const { return _title; }
    QLabel* amountLabel() const { return _amount; }
    QLabel* codeBlock() const { return _block; }
    QLabel* noteLabel() const { return _note; }
    QPushButton* button() const { return _button; }

    void _tick();

private:
    void _settle(const QString& status);
    void _rebuild();
    QCoro::Task<> _ask();

    qint64 _orderId;
    MerchantQrStatusFunction _statusFunction;
    PosWechatPay _pay;
    MerchantQrSheetOptions _options;
    QString _status = QStringLiteral("pending");
    QElapsedTimer _startedAt;
    QTimer* _timer;
    QLabel* _titleIcon;
    QLabel* _title;
    QLabel* _amount;
    QLabel* _block;
    QLabel* _note;
    QPushButton* _button;
};

// Cannot be dismissed from outside; any ending without a choice counts as `closed`.
QCoro::Task<MerchantQrResult> showMerchantQrSheet(QWidget* context, qint64 orderId,
                                              MerchantQrStatusFunction status, PosWechatPay pay,
                                              MerchantQrSheetOptions options = {});
