/*
 * Stops the text cursor's blinking after a stretch with no user input and turns it back on at the
 * next key, click, input-method or touch event. An application-wide event filter records the time
 * of each such event. When the single-shot timer is idle, the filter also restores the platform
 * flash time and starts the timer. When the timer fires, it either waits out the rest of the quiet
 * period or sets the flash time to zero. The destructor puts the saved platform flash time back.
 */
#include "app/cursor_blink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTimer>

namespace {

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

CursorBlinkLimit* CursorBlinkLimit::install(std::chrono::milliseconds quietAfter) {
    auto* limit = new CursorBlinkLimit(quietAfter, QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(limit);
    return limit;
}

CursorBlinkLimit::CursorBlinkLimit(std::chrono::milliseconds quietAfter, QObject* parent)
    : QObject(parent),
      _quietAfter(quietAfter),
      _flashTime(QGuiApplication::styleHints()->cursorFlashTime()),
      _lastInput(nowMs()),
      _quiet(new QTimer(this)) {
    _quiet->setSingleShot(true);
    connect(_quiet, &QTimer::timeout, this, &CursorBlinkLimit::_onQuietTimer);
    // Started here so that an idle terminal stops blinking even if nobody ever types.
    _quiet->start(_quietAfter);
}

CursorBlinkLimit::~CursorBlinkLimit() {
    QGuiApplication::styleHints()->setCursorFlashTime(_flashTime);
}

bool CursorBlinkLimit::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
            // One timer start per quiet period at most: a scanner types fourteen keys in as
            // many milliseconds.
            _lastInput = nowMs();
            // While the timer runs, recording the time is enough, because _onQuietTimer checks it
            // again before stopping the blinking.
            if (!_quiet->isActive()) {
                QGuiApplication::styleHints()->setCursorFlashTime(_flashTime);
                _quiet->start(_quietAfter);
            }
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void CursorBlinkLimit::_onQuietTimer() {
    // Example with a quiet period of 10000 ms: the timer starts at t=0, the last key comes at
    // t=3000 and the timer fires at t=10000. Then since is 7000, so the timer restarts for 3000 ms
    // and blinking stops 10 s after the last key.
    const qint64 since = nowMs() - _lastInput;
    if (since < _quietAfter.count()) {
        _quiet->start(std::chrono::milliseconds(_quietAfter.count() - since));
        return;
    }
    QGuiApplication::styleHints()->setCursorFlashTime(0);  // shown, not blinking
}
