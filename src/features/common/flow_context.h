#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

// Where a flow that outlives a screen shows its sheets, dialogs and toasts: the widget that
// started it while that lives, else the window it was in. The compact cart sheet may close
// while the service answers, and the order it placed must still be collected.
class FlowContext {
public:
    explicit FlowContext(QWidget* origin)
        : _origin(origin), _window(origin ? origin->window() : nullptr) {}

    // None when both are gone: the flow has nowhere left to speak.
    QWidget* widget() const {
        if (_origin) {
            return _origin.data();
        }
        return _window.data();
    }
    bool originAlive() const { return !_origin.isNull(); }

    void toast(const QString& message) const;

private:
    QPointer<QWidget> _origin;
    QPointer<QWidget> _window;
};
