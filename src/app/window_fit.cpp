/*
 * Computes a window's client-area rectangle from its preferred size, its frame margins and the
 * screen's free area, then applies it and shows the window. Sizes are compared with the frame
 * added. A window that is too large gets the free area minus the frame and is also maximised; any
 * other window is centred.
 */
#include "app/window_fit.h"

#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

namespace WindowFit {

bool needsWholeScreen(QSize preferred, QMargins frame, QRect available) {
    const QSize outer = preferred.grownBy(frame);
    return outer.width() > available.width() || outer.height() > available.height();
}

QRect placement(QSize preferred, QMargins frame, QRect available) {
    if (needsWholeScreen(preferred, frame, available)) {
        // Example: a 1280×800 client with no frame on a 1024×768 free area gets exactly 1024×768
        // at the free area's origin.
        return available.marginsRemoved(frame);
    }
    const QRect outer =
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, preferred.grownBy(frame), available);
    return outer.marginsRemoved(frame);
}

void show(QWidget& window, QScreen& screen) {
    // The platform window tells its frame only once it exists; without a window manager the
    // frame is nothing at all.
    window.winId();
    if (QWindow* handle = window.windowHandle()) {
        handle->setScreen(&screen);
    }
    const QMargins frame =
        window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
    const QRect available = screen.availableGeometry();
    const bool whole = needsWholeScreen(window.size(), frame, available);
    window.setGeometry(placement(window.size(), frame, available));
    if (whole) {
        window.showMaximized();
    } else {
        window.show();
    }
}

}  // namespace WindowFit
