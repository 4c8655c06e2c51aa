#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>

// Something that can speak a sentence aloud. Both operations are asynchronous so that a
// slow or stuck platform engine never blocks the cashier's screen.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    // Why nothing can be spoken, or none when speech is possible.
    virtual QCoro::Task<std::optional<QString>> unavailableReason() = 0;
    // Completes once `text` has been spoken, or at once when speech is unavailable.
    // Throws SpeechError when the engine fails while speaking.
    virtual QCoro::Task<> speak(QString text) = 0;
};

class SpeechError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
