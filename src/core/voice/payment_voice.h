#pragma once

#include <QString>
#include <QtGlobal>

#include <QCoro/QCoroTask>

#include <optional>

class SpeechEngine;

// The label announced for an order's payment method code ("wepay" → "微信"); empty for
// a missing code or one no checkout method uses, such as the payment records' "wxpay".
QString payMethodLabel(const std::optional<QString>& code);

// The sentence announced when a payment arrives: "微信收款三十五元".
QString receivedSentence(const QString& amount, const QString& methodLabel);

// An amount in yuan ("35.00") in Chinese words ("三十五元"). Text that is no number, or
// a negative one, comes back trimmed but otherwise unchanged.
QString humanizeAmount(const QString& amount);

namespace voice {
// A whole number of yuan in Chinese words. From 10000 up the plain digits are spoken,
// which cashiers find easier to check than 万 and 亿.
QString _cnInteger(qint64 yuan);
}  // namespace voice

// Announces received payments. It does not read the on/off setting: its callers do.
class PaymentVoice {
public:
    explicit PaymentVoice(SpeechEngine& engine) : _engine(engine) {}

    QCoro::Task<std::optional<QString>> unavailableReason();
    // True when the sentence was spoken; false when nothing was said.
    QCoro::Task<bool> announceReceived(QString amount, QString methodLabel);

private:
    SpeechEngine& _engine;
};
