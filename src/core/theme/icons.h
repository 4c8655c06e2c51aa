#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

// The program's symbols, all from one set (Bootstrap Icons, bundled under :/icons), each
// drawn in a single colour. Widgets name a symbol by its role here ("close", "scanner"),
// never by a file, and never paint symbols of their own.
namespace icons {

// `name` drawn `size` pixels square, every visible pixel in `color` (its alpha included).
// An unknown name gives a null pixmap and a warning naming it.
QPixmap pixmap(const QString& name, int size, QColor color);
QIcon icon(const QString& name, QColor color, int size = 20);

// Every symbol name the program may ask for.
QStringList names();
// The bundled file `name` is drawn from (":/icons/<file>.svg"); empty for an unknown name.
QString resourcePath(const QString& name);

}  // namespace icons
