#pragma once

#include "core/navigation/overlay_host.h"
#include "support/fake_service.h"
#include "support/recording_speech_engine.h"

#include <QCoreApplication>
#include <QLabel>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <ostream>
#include <set>
#include <string>
#include <vector>

// Failures print the texts themselves, not their bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace faults {

using testsupport::Reply;

// How a call goes wrong. Each is something a shop's network or a busy service really does.
enum class Fault {
    serverError,      // HTTP 500 with the service's envelope
    gatewayError,     // HTTP 500 from something in between: an HTML page, no envelope
    notJson,          // 200 with a body cut short
    wrongData,        // the envelope says success, but its data has the wrong type
    receiveTimeout,   // the answer comes after the client stopped waiting
    resetAfterWork,   // the service did the work, then the connection dropped
    lateAfterClose,   // the right answer, slow: the screen that asked has closed meanwhile
    deadlinePassed,   // the right answer, dripping in a byte at a time past the call's deadline
    answerTooLarge,   // the right answer followed by far more than any call may read
};

inline const std::vector<Fault>& allFaults() {
    static const std::vector<Fault> faults = {
        Fault::serverError,    Fault::gatewayError,   Fault::notJson,        Fault::wrongData,
        Fault::receiveTimeout, Fault::resetAfterWork, Fault::lateAfterClose,
        Fault::deadlinePassed, Fault::answerTooLarge,
    };
    return faults;
}

// Every fault but the late answer: those the cashier sees while the screen is still open.
inline std::vector<Fault> faultsOnScreen() {
    std::vector<Fault> faults;
    for (Fault fault : allFaults()) {
        if (fault != Fault::lateAfterClose) {
            faults.push_back(fault);
        }
    }
    return faults;
}

inline const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::serverError: return "500 with an envelope";
        case Fault::gatewayError: return "500 without one";
        case Fault::notJson: return "a body that is not JSON";
        case Fault::wrongData: return "data of the wrong type";
        case Fault::receiveTimeout: return "a receive time-out";
        case Fault::resetAfterWork: return "a reset after the work";
        case Fault::lateAfterClose: return "an answer after the screen closed";
        case Fault::deadlinePassed: return "an answer past the deadline";
        case Fault::answerTooLarge: return "an answer past the size limit";
    }
    return "?";
}

// The clients under test wait this long for an answer; the time-out fault answers later.
constexpr std::chrono::milliseconds kReceiveTimeout{600};
// The clients under test give a whole call this long; the drip-fed fault outlasts it while
// never leaving the receive time-out's silence.
constexpr std::chrono::milliseconds kCallDeadline{1500};
// Long enough for a test to close the screen before the answer comes.
constexpr std::chrono::milliseconds kLateAnswer{400};

// What the faulted call answers; `good` is its right answer (sent late for the late fault).
inline Reply faultyReply(Fault fault, Reply good) {
    switch (fault) {
        case Fault::serverError:
            return Reply::json({{"code", 500}, {"msg", "系统繁忙"}}, 500);
        case Fault::gatewayError: {
            Reply html;
            html.status = 500;
            html.body = "<html><body>Internal Server Error</body></html>";
            html.contentType = "text/html";
            return html;
        }
        case Fault::notJson: {
            Reply cut;
            cut.body = "{\"code\":0,\"msg\":\"ok\",\"data\":{\"id\":";
            return cut;
        }
        case Fault::wrongData:
            return Reply::envelope(nlohmann::json::array({1, 2}));
        case Fault::receiveTimeout:
            good.delay = kReceiveTimeout * 3;
            return good;
        case Fault::resetAfterWork:
            return Reply::dropped();
        case Fault::lateAfterClose:
            good.delay = kLateAnswer;
            return good;
        case Fault::deadlinePassed:
            // Blanks after a JSON document keep it valid: only the deadline can end this.
            good.streamBytes = 1000;
            good.streamChunk = 1;
            good.streamPause = kReceiveTimeout / 3;
            return good;
        case Fault::answerTooLarge:
            good.streamBytes = std::size_t(64) * 1024 * 1024;
            return good;
    }
    return good;
}

// What the service carries out: each Idempotency-Key once. Qt sends a POST again by itself
// when the connection drops before the answer, under the same key.
inline std::size_t carriedOut(const testsupport::FakeService& service, const std::string& route) {
    std::set<std::string> keys;
    for (const auto& sent : service.requests("POST", route)) {
        keys.insert(sent.header("idempotency-key"));
    }
    return keys.size();
}

// The window goes away (a sign-out, the compact cart closed) while an answer is on its way,
// and the answer lands: nothing may touch what is gone.
template <typename Window>
void closeWindowAndWaitForTheAnswer(Window& window) {
    window.reset();
    QTest::qWait(static_cast<int>(kLateAnswer.count()) * 2);
    QCoreApplication::processEvents();
}

// The texts a cashier can read now: every visible label of the window (sheets included,
// they live in its overlay host) and the toast.
inline QStringList screenTexts(QWidget* window) {
    QStringList texts;
    if (!window) {
        return texts;
    }
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) {
            texts << label->text();
        }
    }
    if (OverlayHost* host = OverlayHost::of(window)) {
        if (!host->toastText().isEmpty()) {
            texts << host->toastText();
        }
    }
    return texts;
}

inline bool showsText(QWidget* window, const QString& text) {
    for (const QString& shown : screenTexts(window)) {
        if (shown.contains(text)) {
            return true;
        }
    }
    return false;
}

// Anything that tells the cashier the money is in: a spoken announcement, the success
// dialog, or a sheet's own success words.
inline bool claimsMoney(QWidget* window, const testsupport::RecordingSpeechEngine* speech) {
    if (speech && !speech->spoken.empty()) {
        return true;
    }
    if (!window) {
        return false;
    }
    if (auto* success = window->findChild<QWidget*>(QStringLiteral("paymentSuccessDialog"));
        success && success->isVisible()) {
        return true;
    }
    static const QStringList claims = {QStringLiteral("收款成功"), QStringLiteral("支付成功"),
                                       QStringLiteral("已到账"), QStringLiteral("充值成功"),
                                       QStringLiteral("办卡成功"), QStringLiteral("退款成功")};
    for (const QString& text : screenTexts(window)) {
        if (claims.contains(text)) {
            return true;
        }
    }
    return false;
}

}  // namespace faults
