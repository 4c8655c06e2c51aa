#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class QWidget;

// Small parts the list and form sheets are built from, so that they look and behave alike.

// A text in the sheet's type: `size` px, `color`, bold or not, on no background.
QLabel* sheetLabel(const QString& text, int size, QRgb color, bool bold = false);
// A dialog's title ("dialogTitle") and its muted, wrapping text ("dialogText"), as every
// dialog over the window shows them.
QLabel* dialogTitleLabel(const QString& text);
QLabel* dialogTextLabel(const QString& text);
// A small rounded tag ("已完成", "待审批").
QLabel* sheetTag(const QString& text, QRgb color, QRgb background);
// A white rounded card named `name`, its border in `border`; its children lay out inside.
QWidget* sheetCard(const QString& name, QRgb border);
// A scroll area that lets the sheet's white panel show through, around `content`, which is
// named `contentName` for the style sheet.
QScrollArea* sheetScrollArea(QWidget* content, const QString& contentName);
// A grey, centred line in place of a list that has nothing to show.
QWidget* emptyBody(const QString& name, const QString& text);
// Puts `next` where `body` stood in `layout` (at `index`). The old body is hidden at once
// and deleted later: the button inside it that asked for this may still be running.
void replaceBody(QWidget*& body, QWidget* next, QVBoxLayout* layout, int index = 0);
// The texts of every label below `widget`, in order, empty ones left out.
QStringList labelTexts(const QWidget* widget);
