#pragma once

#include <QString>

class QApplication;
class QLabel;
class QWidget;

// Text from the service or a customer (a member's name, a product, a voucher's title, a
// service message) is shown as the characters it is, never read as markup: a name like
// "<img src=/dev/zero>" would otherwise load a picture of unbounded size, and a heading in a
// name would pass for a notice of the terminal's own. Every widget that shows such text goes
// through these; the guard catches whatever is left.

// Sets `text` on `label` as plain text.
void setPlainText(QLabel* label, const QString& text);
// A new label showing `text` as plain text.
QLabel* plainLabel(const QString& text = {}, QWidget* parent = nullptr);
// A tooltip that shows `text` as it is (tooltips are always read as markup when they look
// like it, so the text is escaped into markup that shows it unchanged).
QString plainToolTip(const QString& text);
void setPlainToolTip(QWidget* widget, const QString& text);

// Makes plain text the default for the whole program: every label that has not chosen a
// format is switched to plain text before it is first shown, and every widget's tooltip is
// shown as plain text. Installed by the theme.
void installPlainTextGuard(QApplication& app);
