#pragma once

#include <QString>

#include <optional>

// What the counter does with the first answer to a request for money: show it paid, wait for
// it, say its outcome is unknown (waiting, with nothing to ask about), or say it did not
// complete.
enum class CollectionStart { paid, waiting, unknown, notCompleted };

// How far a payment the counter asked for has come, as the service says: what the card sale
// and the recharge answers share, and all the poller that waits for them reads.
struct PosCollection {
    QString status;  // "success", "pending", "user_paying", "failed" or another word
    std::optional<qint64> payRecordId;
    QString outTradeNo;  // the payment's trade number; empty when not sent

    // Only "success" is money received; every other word is not, whatever it promises.
    bool isSuccess() const { return status == QLatin1String("success"); }
    bool isFailed() const { return status == QLatin1String("failed"); }
    bool isWaiting() const {
        return status == QLatin1String("pending") || status == QLatin1String("user_paying");
    }
    CollectionStart start() const {
        if (isSuccess()) {
            return CollectionStart::paid;
        }
        if (isWaiting()) {
            return payRecordId ? CollectionStart::waiting : CollectionStart::unknown;
        }
        return CollectionStart::notCompleted;
    }
};
