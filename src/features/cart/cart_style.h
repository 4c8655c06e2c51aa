#pragma once

#include <QRgb>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// The small building blocks the cart pane's rows share.
namespace cartstyle {

inline constexpr int kSide = 16;

QLabel* label(const QString& text, const QString& name, const QString& style);
QString mutedStyle(int size);
QString amountStyle(QRgb colour, int size, bool bold);
QWidget* divider(int indent = 0);
// A button that never takes the keyboard: the scanner's keys belong to the search field.
QPushButton* button(const QString& text, const QString& name, const QString& role);
// Style sheets are parsed again on every set; the rows change their look rarely.
void restyle(QWidget* widget, const QString& style);

}  // namespace cartstyle
