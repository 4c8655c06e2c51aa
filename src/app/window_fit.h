#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

// Where the terminal's window goes on the screen it opens on. A counter screen smaller than
// the window's preferred size gets the whole of its free area, frame included, even with no
// window manager to honour "maximised" (a bare X server); a larger one gets the preferred
// size, centred.
namespace WindowFit {

// The client-area geometry for a window of `preferred` client size with `frame` around it
// on a screen whose free area is `available`.
QRect placement(QSize preferred, QMargins frame, QRect available);

// True when a window of `preferred` client size and `frame` does not fit in `available`.
bool needsWholeScreen(QSize preferred, QMargins frame, QRect available);

// Places and shows `window` on `screen`: its current size is taken as the preferred one. On a
// screen too small for it the window also asks to be maximised, which a window manager may
// honour in its own way.
void show(QWidget& window, QScreen& screen);

}  // namespace WindowFit
