#pragma once

#include "core/voice/speech_engine.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QLocale;
class QThread;
class SpeechRequest;
class SpeechWorker;

struct SystemSpeechEngineOptions {
    // The platform engine plug-in; empty takes the platform's default.
    QString engine;
    // Opening the platform engine can take seconds (speech-dispatcher is spawned on first
    // use) and a broken audio setup can stall it for good; these bound the waits.
    std::chrono::milliseconds checkTimeout = std::chrono::seconds(20);
    std::chrono::milliseconds speakTimeout = std::chrono::seconds(30);
};

// Speaks through the platform's text-to-speech engine (Qt TextToSpeech). The platform
// engine lives on its own thread: opening it and its calls block, sometimes for good, and
// the cashier's screen must never wait on them.
class SystemSpeechEngine : public QObject, public SpeechEngine {
    Q_OBJECT
public:
    explicit SystemSpeechEngine(SystemSpeechEngineOptions options = {}, QObject* parent = nullptr);
    ~SystemSpeechEngine() override;

    // Asks the platform once; from then on the first answer is given. An engine that does
    // not answer in time counts as available, so the speaking itself reports the trouble.
    QCoro::Task<std::optional<QString>> unavailableReason() override;
    QCoro::Task<> speak(QString text) override;

    bool availabilityChecked() const { return _checked; }
    bool isPrepared() const { return _prepared; }

    static QString noChineseVoiceReason();
    // Whether a platform voice speaks Mandarin. speech-dispatcher reports espeak-ng's
    // voices with the locale "C", so the voice's name counts as much as its locale.
    static bool speaksMandarin(const QString& voiceName, const QLocale& locale);

private:
    struct Answer {
        bool arrived = false;
        bool yes = false;
        QString error;
    };

    void _prepare();
    using SpeechJob = std::function<void(SpeechWorker*, quint64)>;
    // Callers build the job as a named local: GCC 12 destroys a closure built inside the
    // awaited call twice. The job is copied before the first suspension.
    QCoro::Task<Answer> _ask(std::chrono::milliseconds timeout, const SpeechJob& job);
    void _answered(quint64 id, bool yes, const QString& error);

    SystemSpeechEngineOptions _options;
    QThread* _thread;
    SpeechWorker* _worker;
    bool _prepared = false;
    std::optional<QString> _reason;
    bool _checked = false;
    quint64 _lastRequest = 0;
    QHash<quint64, SpeechRequest*> _pending;
};
