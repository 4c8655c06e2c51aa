#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The program's line symbols, drawn from the bundled SVGs in any colour.
namespace icons {

QPixmap pixmap(const QString& name, int size, QColor color);
QIcon icon(const QString& name, QColor color, int size = 20);

}  // namespace icons
