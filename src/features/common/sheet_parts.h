#pragma once

#include "core/theme/app_theme.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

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

// One choice among siblings (a way to pay, a plan, a card level): a checkable button named
// `name`, white with a grey border, in the theme's colour and tint once chosen. Every sheet
// that sells stored value draws its choices with this, so they look and answer alike.
QPushButton* choiceChip(const QString& text, const QString& name);
// The style sheet of a choice named `name`, for choices built with content of their own.
QString choiceChipStyle(const QString& name);
// Lays `chips` out in rows of `columns`, each as wide as the others.
QGridLayout* chipGrid(const QList<QPushButton*>& chips, int columns = 3);
// A symbol of the set, `size` px square, in `color`, on no background.
QLabel* sheetSymbol(const QString& symbol, int size, QRgb color);

// A row of the success view: a muted label, its value at the right.
struct SuccessRow {
    QString label;
    QString value;
    QRgb valueColor = AppTheme::text;
    bool emphasised = false;  // larger and bold: the figure the sale is about
    bool ruleBefore = false;  // a thin line above it
};

// What a sale that went through shows: the one check mark of every success view, a headline
// and the figures of the sale on a tinted panel. The stored-value sheets share it.
class SuccessView : public QWidget {
    Q_OBJECT
public:
    explicit SuccessView(QWidget* parent = nullptr);

    void setContent(const QString& headline, const QList<SuccessRow>& rows);

    QLabel* mark() const { return _mark; }
    QLabel* headline() const { return _headline; }
    // The panel of rows; its labels' texts are the rows' labels and values in turn.
    QWidget* rowsPanel() const { return _rows; }

private:
    QLabel* _mark;
    QLabel* _headline;
    QWidget* _rows;
};
