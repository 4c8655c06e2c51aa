#include "core/voice/payment_voice.h"

#include "core/utils/decimal_text.h"
#include "core/voice/speech_engine.h"

#include <array>
#include <cmath>
#include <limits>

namespace {

struct MethodLabel {
    const char* code;
    const char* label;
};

// The checkout's payment methods in their declared order. Core code cannot reach the
// state layer's PayMethod, so its codes and labels are repeated here.
const std::array<MethodLabel, 4> kMethodLabels{{
    {"cash", "现金"},
    {"wepay", "微信"},
    {"alipay", "支付宝"},
    {"moneybag", "余额"},
}};

const std::array<QChar, 10> kDigits{u'零', u'一', u'二', u'三', u'四',
                                    u'五', u'六', u'七', u'八', u'九'};

}  // namespace

QString payMethodLabel(const std::optional<QString>& code) {
    if (!code || code->trimmed().isEmpty()) {
        return QString();
    }
    for (const MethodLabel& method : kMethodLabels) {
        if (*code == QLatin1String(method.code)) {
            return QString::fromUtf8(method.label);
        }
    }
    return QString();
}

QString receivedSentence(const QString& amount, const QString& methodLabel) {
    return methodLabel.trimmed() + QStringLiteral("收款") + humanizeAmount(amount);
}

QString humanizeAmount(const QString& amount) {
    const QString trimmed = amount.trimmed();
    const std::optional<double> value = parseDecimalText(trimmed);
    if (!value || *value < 0) {
        return trimmed;
    }
    const double rounded = std::round(*value * 100);  // halves away from zero
    if (rounded >= static_cast<double>(std::numeric_limits<qint64>::max())) {
        return trimmed;  // beyond any till; let the engine read the characters
    }
    const auto fen = static_cast<qint64>(rounded);
    const qint64 yuan = fen / 100;
    const qint64 cents = fen % 100;

    QString words;
    if (yuan > 0) {
        words += voice::_cnInteger(yuan) + QStringLiteral("元");
    } else if (cents == 0) {
        words += QStringLiteral("零元");
    }
    // A zero jiao between yuan and fen stays silent: "一元一分", not "一元零一分".
    const qint64 jiao = cents / 10;
    const qint64 fenDigit = cents % 10;
    if (jiao > 0) {
        words += kDigits[static_cast<std::size_t>(jiao)] + QStringLiteral("角");
    }
    if (fenDigit > 0) {
        words += kDigits[static_cast<std::size_t>(fenDigit)] + QStringLiteral("分");
    }
    return words;
}

namespace voice {

QString _cnInteger(qint64 yuan) {
    if (yuan == 0) {
        return QStringLiteral("零");
    }
    if (yuan < 0 || yuan > 9999) {
        return QString::number(yuan);
    }
    static const std::array<QString, 4> units{QString(), QStringLiteral("十"), QStringLiteral("百"),
                                              QStringLiteral("千")};
    const QString digits = QString::number(yuan);
    QString words;
    bool zeroPending = false;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const int digit = digits.at(i).digitValue();
        if (digit == 0) {
            zeroPending = true;
            continue;
        }
        if (zeroPending && !words.isEmpty()) {
            words += u'零';  // one 零 however many zeros came before
        }
        words += kDigits[static_cast<std::size_t>(digit)];
        words += units[static_cast<std::size_t>(digits.size() - 1 - i)];
        zeroPending = false;
    }
    // Spoken Chinese says 十五, not 一十五, but only at the very start: 一百一十.
    if (words.startsWith(QStringLiteral("一十"))) {
        words.remove(0, 1);
    }
    return words;
}

}  // namespace voice

QCoro::Task<std::optional<QString>> PaymentVoice::unavailableReason() {
    SpeechEngine& engine = _engine;
    co_return co_await engine.unavailableReason();
}

QCoro::Task<bool> PaymentVoice::announceReceived(QString amount, QString methodLabel) {
    if (methodLabel.trimmed().isEmpty() || amount.trimmed().isEmpty()) {
        co_return false;
    }
    SpeechEngine& engine = _engine;
    if (co_await engine.unavailableReason()) {
        co_return false;
    }
    co_await engine.speak(receivedSentence(amount, methodLabel));
    co_return true;
}
