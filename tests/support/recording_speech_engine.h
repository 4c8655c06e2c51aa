#pragma once

#include "core/voice/speech_engine.h"

#include <QString>

#include <optional>
#include <vector>

namespace testsupport {

// Records what it was asked to say; answers with the reason it is given.
class RecordingSpeechEngine : public SpeechEngine {
public:
    std::optional<QString> reason;
    std::optional<QString> speakError;
    int checks = 0;
    std::vector<QString> spoken;

    QCoro::Task<std::optional<QString>> unavailableReason() override {
        ++checks;
        co_return reason;
    }
    QCoro::Task<> speak(QString text) override {
        if (speakError) {
            throw SpeechError(speakError->toStdString());
        }
        spoken.push_back(text);
        co_return;
    }
};

}  // namespace testsupport
