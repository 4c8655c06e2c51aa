#pragma once

#include <QObject>

#include <chrono>

class QTimer;

// A text cursor that blinks all day repaints its field twice a second on an idle counter. As
// desktops do by default, the blinking stops a while after the last key or click (the cursor
// stays shown) and starts again with the next one.
class CursorBlinkLimit : public QObject {
    Q_OBJECT
public:
    // Watches the application's input; the limit lives as long as the application.
    static CursorBlinkLimit* install(std::chrono::milliseconds quietAfter = std::chrono::seconds(10));
    ~CursorBlinkLimit() override;  // the platform's blinking again

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CursorBlinkLimit(std::chrono::milliseconds quietAfter, QObject* parent);
    void _onQuietTimer();

    std::chrono::milliseconds _quietAfter;
    int _flashTime;  // the platform's own
    qint64 _lastInput = 0;
    QTimer* _quiet;
};
