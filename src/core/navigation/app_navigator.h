#pragma once

#include "core/navigation/overlay_host.h"

#include <QPointer>
#include <QWidget>

// Lets code that runs outside any screen (a background check, say) open a dialog
// over whatever the window shows. The root screen installs it once.
class AppNavigator {
public:
    void install(QWidget* window, OverlayHost* overlay) {
        _window = window;
        _overlay = overlay;
    }

    QWidget* window() const { return _window; }
    // None until the root screen is up, and again after it is gone.
    OverlayHost* overlay() const { return _overlay; }

private:
    QPointer<QWidget> _window;
    QPointer<OverlayHost> _overlay;
};
