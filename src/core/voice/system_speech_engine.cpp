#include "core/voice/system_speech_engine.h"

#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>
#include <QTextToSpeech>
#include <QThread>
#include <QTimer>
#include <QVoice>

#include <deque>
#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcSpeech, "mallpos.speech")

// The announcement's pace and loudness on a 0..1 scale where 0.5 is the engine's normal
// pace. Qt's rate runs from -1 (slowest) through 0 (normal) to 1 (fastest), so the pace
// maps as (rate - 0.5) * 2: a little slower than normal, easy to follow at a busy till.
// Qt's volume already runs from 0 to 1.
constexpr double kRate = 0.45;
constexpr double kVolume = 1.0;
constexpr double kQtRate = (kRate - 0.5) * 2;

// How long closing waits for a platform engine that is stuck in a call.
constexpr auto kShutdownWait = std::chrono::seconds(3);

const QLocale& mandarinLocale() {
    static const QLocale locale(QLocale::Chinese, QLocale::China);
    return locale;
}

}  // namespace

// One request waiting for the speech thread's answer, on the caller's thread.
class SpeechRequest : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool arrived = false;
    bool yes = false;
    QString error;

signals:
    void done();
};

// Owns the platform engine on the speech thread. Utterances are played one after the
// other, each reported when its own speech has ended.
class SpeechWorker : public QObject {
    Q_OBJECT
public:
    SpeechWorker(QString engine, std::chrono::milliseconds speakTimeout)
        : _engineName(std::move(engine)), _speakTimeout(speakTimeout) {}

    void open() {
        _tts =
            _engineName.isEmpty() ? new QTextToSpeech(this) : new QTextToSpeech(_engineName, this);
        connect(_tts, &QTextToSpeech::stateChanged, this, &SpeechWorker::_stateChanged);
        connect(_tts, &QTextToSpeech::errorOccurred, this,
                [this](QTextToSpeech::ErrorReason, const QString& text) { _finish(text); });
        _timer = new QTimer(this);
        _timer->setSingleShot(true);
        connect(_timer, &QTimer::timeout, this, [this] {
            _tts->stop();
            _finish(QStringLiteral("语音引擎没有播完这句话"));
        });
    }

    void check(quint64 id) { emit answered(id, _hasMandarin(), QString()); }

    void applySettings() {
        // Asking for a locale the engine does not list is an error, so zh-CN is set only
        // where it is listed; elsewhere the Mandarin voice is picked by its name.
        const QList<QLocale> locales = _tts->availableLocales();
        for (const QLocale& locale : locales) {
            if (locale == mandarinLocale()) {
                _tts->setLocale(locale);
                break;
            }
        }
        if (!SystemSpeechEngine::speaksMandarin(_tts->voice().name(), _tts->voice().locale())) {
            if (const auto voice = _findMandarinVoice()) {
                _tts->setVoice(*voice);
            }
        }
        _tts->setRate(kQtRate);
        _tts->setVolume(kVolume);
    }

    void speak(quint64 id, const QString& text) {
        _queue.emplace_back(id, text);
        _next();
    }

signals:
    void answered(quint64 id, bool yes, const QString& error);

private:
    bool _hasMandarin() {
        if (_tts->state() == QTextToSpeech::Error) {
            return false;  // no platform engine could be opened: nothing can speak
        }
        const QList<QLocale> locales = _tts->availableLocales();
        for (const QLocale& locale : locales) {
            if (SystemSpeechEngine::speaksMandarin(QString(), locale)) {
                return true;
            }
        }
        return _findMandarinVoice().has_value();
    }

    // The engine lists only the current locale's voices, and speech-dispatcher files
    // espeak-ng's Mandarin voices under "C": look there too. The locale of a found voice
    // stays selected; otherwise the engine's locale is restored.
    std::optional<QVoice> _findMandarinVoice() {
        const auto mandarinVoice = [this]() -> std::optional<QVoice> {
            const QList<QVoice> voices = _tts->availableVoices();
            for (const QVoice& voice : voices) {
                if (SystemSpeechEngine::speaksMandarin(voice.name(), voice.locale())) {
                    return voice;
                }
            }
            return std::nullopt;
        };
        if (auto voice = mandarinVoice()) {
            return voice;
        }
        const QLocale original = _tts->locale();
        const QList<QLocale> locales = _tts->availableLocales();
        for (const QLocale& locale : locales) {
            if (locale == original ||
                (locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage &&
                 locale.language() != QLocale::Chinese)) {
                continue;
            }
            _tts->setLocale(locale);
            if (auto voice = mandarinVoice()) {
                return voice;
            }
        }
        _tts->setLocale(original);
        return std::nullopt;
    }

    void _next() {
        if (_current != 0 || _queue.empty()) {
            return;
        }
        auto [id, text] = std::move(_queue.front());
        _queue.pop_front();
        _current = id;
        _started = false;
        if (_tts->errorReason() == QTextToSpeech::ErrorReason::Initialization) {
            _finish(_errorText());
            return;
        }
        _timer->start(_speakTimeout);
        _tts->say(text);
    }

    void _stateChanged(QTextToSpeech::State state) {
        if (_current == 0) {
            return;
        }
        if (state == QTextToSpeech::Speaking) {
            _started = true;
        } else if (state == QTextToSpeech::Ready && _started) {
            _finish(QString());
        } else if (state == QTextToSpeech::Error) {
            _finish(_errorText());
        }
    }

    void _finish(const QString& error) {
        if (_current == 0) {
            return;
        }
        const quint64 id = std::exchange(_current, 0);
        _timer->stop();
        emit answered(id, error.isEmpty(), error);
        _next();
    }

    QString _errorText() const {
        const QString text = _tts->errorString();
        return text.isEmpty() ? QStringLiteral("语音引擎出错") : text;
    }

    QString _engineName;
    std::chrono::milliseconds _speakTimeout;
    QTextToSpeech* _tts = nullptr;
    QTimer* _timer = nullptr;
    std::deque<std::pair<quint64, QString>> _queue;
    quint64 _current = 0;
    bool _started = false;
};

SystemSpeechEngine::SystemSpeechEngine(SystemSpeechEngineOptions options, QObject* parent)
    : QObject(parent),
      _options(std::move(options)),
      _thread(new QThread),
      _worker(new SpeechWorker(_options.engine, _options.speakTimeout)) {
    _thread->setObjectName(QStringLiteral("speech"));
    _worker->moveToThread(_thread);
    connect(_thread, &QThread::finished, _worker, &QObject::deleteLater);
    connect(_worker, &SpeechWorker::answered, this, &SystemSpeechEngine::_answered);
    _thread->start();
    // Opening starts now, so that the first question usually finds the engine ready.
    QMetaObject::invokeMethod(_worker, [worker = _worker] { worker->open(); });
}

SystemSpeechEngine::~SystemSpeechEngine() {
    _thread->quit();
    if (_thread->wait(QDeadlineTimer(kShutdownWait))) {
        delete _thread;
    } else {
        // Destroying a running thread aborts the program; a stuck speech service must not
        // keep the terminal from closing, so the thread is left to the process's end.
        qCWarning(lcSpeech) << "speech engine did not stop; leaving it behind";
    }
}

QString SystemSpeechEngine::noChineseVoiceReason() {
    return QStringLiteral("本机没有中文语音引擎，请在系统设置里安装中文（普通话）语音包");
}

bool SystemSpeechEngine::speaksMandarin(const QString& voiceName, const QLocale& locale) {
    if (locale.language() == QLocale::Chinese) {
        // Hong Kong and Macao voices speak Cantonese.
        return locale.territory() != QLocale::HongKong && locale.territory() != QLocale::Macao;
    }
    if (voiceName.contains(QLatin1String("Mandarin"), Qt::CaseInsensitive)) {
        return true;
    }
    // A plain "Chinese" voice is Mandarin; qualified ones name other Chinese languages
    // ("Hakka Chinese", "Chinese (Cantonese)").
    return voiceName.startsWith(QLatin1String("Chinese"), Qt::CaseInsensitive) &&
           !voiceName.contains(QLatin1String("Cantonese"), Qt::CaseInsensitive);
}

QCoro::Task<std::optional<QString>> SystemSpeechEngine::unavailableReason() {
    if (_checked) {
        // QCoro 0.8 moves from an lvalue given to co_return: hand out a copy, or the cached
        // answer would be emptied by its first reader.
        co_return std::optional<QString>(_reason);
    }
    QPointer<SystemSpeechEngine> self(this);
    // A callback built inside the awaited call would be destroyed twice by GCC 12.
    SpeechJob check = [](SpeechWorker* worker, quint64 id) { worker->check(id); };
    const Answer answer = co_await _ask(_options.checkTimeout, check);
    if (!self) {
        co_return std::nullopt;
    }
    if (!answer.arrived) {
        // No answer counts as available, as an error would: speaking then reports it.
        qCWarning(lcSpeech) << "speech engine did not say whether Chinese is available";
        _reason.reset();
    } else {
        _reason = answer.yes ? std::nullopt : std::optional(noChineseVoiceReason());
    }
    _checked = true;
    co_return std::optional<QString>(_reason);
}

QCoro::Task<> SystemSpeechEngine::speak(QString text) {
    QPointer<SystemSpeechEngine> self(this);
    const std::optional<QString> reason = co_await unavailableReason();
    if (!self || reason) {
        co_return;
    }
    _prepare();
    // The speech thread plays one sentence after the other, so a sentence queued behind
    // another may wait for it as well.
    SpeechJob say = [text](SpeechWorker* worker, quint64 id) { worker->speak(id, text); };
    const Answer answer = co_await _ask(_options.speakTimeout * 2, say);
    if (!answer.arrived) {
        throw SpeechError("语音引擎没有响应");
    }
    if (!answer.yes) {
        throw SpeechError(answer.error.toStdString());
    }
}

void SystemSpeechEngine::_prepare() {
    if (_prepared) {
        return;
    }
    // Jobs run in order on the speech thread, so the settings apply before any sentence.
    QMetaObject::invokeMethod(_worker, [worker = _worker] { worker->applySettings(); });
    _prepared = true;
}

QCoro::Task<SystemSpeechEngine::Answer> SystemSpeechEngine::_ask(
    std::chrono::milliseconds timeout, const SpeechJob& job) {
    const quint64 id = ++_lastRequest;
    QPointer<SpeechRequest> request = new SpeechRequest(this);
    _pending.insert(id, request);
    QMetaObject::invokeMethod(_worker, [worker = _worker, job, id] { job(worker, id); });
    co_await qCoro(request.data(), &SpeechRequest::done, timeout);
    // The request belongs to this engine: when it is gone, so is the engine.
    if (!request) {
        co_return Answer{};
    }
    _pending.remove(id);
    const Answer answer{request->arrived, request->yes, request->error};
    request->deleteLater();
    co_return answer;
}

void SystemSpeechEngine::_answered(quint64 id, bool yes, const QString& error) {
    SpeechRequest* request = _pending.value(id);
    if (!request) {
        return;  // its caller stopped waiting
    }
    request->arrived = true;
    request->yes = yes;
    request->error = error;
    emit request->done();
}

#include "system_speech_engine.moc"
