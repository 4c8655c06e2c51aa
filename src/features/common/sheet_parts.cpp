/*
 * Builds the small widgets that sheets share: labels, tags, cards, scroll areas, choice chips and
 * their grid, symbols, and the success view that lists a finished sale's figures. Each builder
 * styles its widget with a style sheet made from AppTheme colours and returns it for the caller to
 * place in a layout. Builders that take a name give it to the widget as its object name, and some
 * scope part of their style sheet to it. replaceBody swaps a sheet's body in place, and
 * SuccessView rebuilds its grid of rows each time setContent is called.
 */
#include "features/common/sheet_parts.h"

#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// The bold rule is the third argument and is empty when not bold; e.g. size 14, bold gives
// "font-size: 14px; color: …; background: transparent; font-weight: 700;".
QLabel* sheetLabel(const QString& text, int size, QRgb color, bool bold) {
    auto* label = plainLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: %1px; color: %2; background: transparent; %3")
                             .arg(size)
                             .arg(AppTheme::css(color),
                                  bold ? QStringLiteral("font-weight: 700;") : QString()));
    return label;
}

// The object name "dialogTitle" lets a style sheet or a lookup by name find it; the size comes
// from AppTheme::dialogTitleSize and the weight is 600.
QLabel* dialogTitleLabel(const QString& text) {
    auto* label = plainLabel(text);
    label->setObjectName(QStringLiteral("dialogTitle"));
    label->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 600; color: %2;")
                             .arg(AppTheme::dialogTitleSize)
                             .arg(AppTheme::css(AppTheme::text)));
    return label;
}

// Word wrap lets a long explanation take more lines instead of staying on one.
QLabel* dialogTextLabel(const QString& text) {
    auto* label = plainLabel(text);
    label->setObjectName(QStringLiteral("dialogText"));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-size: %1px; color: %2;")
                             .arg(AppTheme::dialogTextSize)
                             .arg(AppTheme::css(AppTheme::mutedText)));
    return label;
}

// The type is fixed at 12 px, with a 6 px radius and 1×6 px padding; the caller picks both the
// text and the fill colour.
QLabel* sheetTag(const QString& text, QRgb color, QRgb background) {
    auto* label = plainLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: 12px; color: %1; background: %2; "
                                        "border-radius: 6px; padding: 1px 6px;")
                             .arg(AppTheme::css(color), AppTheme::css(background)));
    return label;
}

// A plain QWidget paints the background and border its style sheet gives only with
// WA_StyledBackground. The QWidget#name selector keeps the white fill and border on the card and
// off the widgets inside it.
QWidget* sheetCard(const QString& name, QRgb border) {
    auto* card = new QWidget;
    card->setObjectName(name);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("QWidget#%1 { background: white; border: 1px solid %2; "
                                       "border-radius: 12px; }")
                            .arg(name, AppTheme::css(border)));
    return card;
}

// Replaces any object name `content` had with `contentName`. Resizable content takes the
// viewport's width, and with the horizontal bar off it is never scrolled sideways. The area, the
// content and the viewport (auto-fill off) all stay transparent, so the panel behind shows
// through.
QScrollArea* sheetScrollArea(QWidget* content, const QString& contentName) {
    auto* scroll = new QScrollArea;
    content->setObjectName(contentName);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QWidget#%1 { background: transparent; border: none; }")
            .arg(contentName));
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    return scroll;
}

// The margins of 24 px above and below give the line room inside an empty list. The name goes on
// the label, not on the returned body.
QWidget* emptyBody(const QString& name, const QString& text) {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 24, 0, 24);
    auto* label = sheetLabel(text, 14, AppTheme::mutedText);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    return body;
}

// `body` is passed by reference, so the caller's pointer ends up at `next`. A null body, as on the
// first fill, skips the removal. `next` is inserted and shown without a null check, so it must be
// a widget. Hiding the old body first takes it out of the layout's space before its deferred
// deletion.
void replaceBody(QWidget*& body, QWidget* next, QVBoxLayout* layout, int index) {
    if (body) {
        body->hide();
        body->deleteLater();
    }
    body = next;
    layout->insertWidget(index, body);
    // Now, not by the layout's posted call: what was loaded is on screen in the same pass that
    // took it in, for the cashier and for whoever reads the sheet right after.
    body->show();
}

// findChildren searches recursively, so labels inside nested widgets count too.
QStringList labelTexts(const QWidget* widget) {
    QStringList texts;
    for (const QLabel* label : widget->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts;
}

// Seven arguments fill %1 to %7, and the name appears in all three selectors, so only this chip is
// styled. When checked, the border grows from 1 to 2 px while the padding shrinks from 8/12 to
// 7/11. The outer size stays the same (1+8 = 2+7), so the row does not shift.
QString choiceChipStyle(const QString& name) {
    return QStringLiteral("QPushButton#%1 { background: white; border: 1px solid %2; "
                          "border-radius: 10px; padding: 8px 12px; color: %3; font-size: 14px; }"
                          "QPushButton#%1:checked { border: 2px solid %4; background: %5; "
                          "color: %6; padding: 7px 11px; }"
                          "QPushButton#%1:disabled { color: %7; }")
        .arg(name, AppTheme::css(AppTheme::border), AppTheme::css(AppTheme::text),
             AppTheme::css(AppTheme::brand), AppTheme::css(AppTheme::brandTint),
             AppTheme::css(AppTheme::brandDark), AppTheme::css(AppTheme::disabledText));
}

// The chip is checkable so it can show a chosen state, and its style comes from choiceChipStyle
// under the same name.
QPushButton* choiceChip(const QString& text, const QString& name) {
    auto* chip = new QPushButton(text);
    chip->setObjectName(name);
    chip->setCheckable(true);
    // The sheet decides which one is chosen; a tap only asks.
    chip->setAutoExclusive(false);
    chip->setMinimumHeight(40);
    chip->setStyleSheet(choiceChipStyle(name));
    return chip;
}

// Fills row by row: with 3 columns, index 4 goes to row 1, column 1. Equal stretch on every column
// keeps the columns equally wide even when the last row is short. `columns` must be above zero,
// since it is the divisor.
QGridLayout* chipGrid(const QList<QPushButton*>& chips, int columns) {
    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    for (int i = 0; i < chips.size(); ++i) {
        grid->addWidget(chips.at(i), i / columns, i % columns);
    }
    for (int column = 0; column < columns; ++column) {
        grid->setColumnStretch(column, 1);
    }
    return grid;
}

// The fixed size×size makes the layout reserve exactly the symbol's square.
QLabel* sheetSymbol(const QString& symbol, int size, QRgb color) {
    auto* label = plainLabel();
    label->setPixmap(icons::pixmap(symbol, size, AppTheme::color(color)));
    label->setFixedSize(size, size);
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    return label;
}

// Builds the mark, the headline and a tinted panel whose grid starts empty; setContent finds that
// grid again through _rows->layout().
SuccessView::SuccessView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("successView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // The same mark as the checkout's success dialog, in the theme's colour.
    _mark = sheetSymbol(QStringLiteral("check_circle"), 56, AppTheme::brand);
    _mark->setObjectName(QStringLiteral("successMark"));
    layout->addWidget(_mark, 0, Qt::AlignHCenter);
    _headline = sheetLabel(QString(), 16, AppTheme::text, true);
    _headline->setObjectName(QStringLiteral("successHeadline"));
    _headline->setAlignment(Qt::AlignCenter);
    _headline->setWordWrap(true);
    layout->addWidget(_headline);
    _rows = new QWidget;
    _rows->setObjectName(QStringLiteral("successRows"));
    _rows->setAttribute(Qt::WA_StyledBackground);
    _rows->setStyleSheet(QStringLiteral("QWidget#successRows { background: %1; "
                                        "border-radius: 12px; }")
                             .arg(AppTheme::css(AppTheme::brandTint)));
    auto* grid = new QGridLayout(_rows);
    grid->setContentsMargins(14, 10, 14, 10);
    grid->setVerticalSpacing(6);
    layout->addWidget(_rows);
}

// An empty headline hides its label, so no gap is left.
void SuccessView::setContent(const QString& headline, const QList<SuccessRow>& rows) {
    _headline->setText(headline);
    _headline->setVisible(!headline.isEmpty());
    auto* grid = static_cast<QGridLayout*>(_rows->layout());
    // Takes out every item and deletes its widget, so each call replaces the rows instead of
    // adding to them.
    while (QLayoutItem* item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // `at` advances once for a rule and once for each row. E.g. rows [A, B with ruleBefore] put A
    // at 0, the rule at 1 across both columns, and B at 2.
    int at = 0;
    for (const SuccessRow& row : rows) {
        if (row.ruleBefore) {
            auto* rule = new QFrame;
            rule->setFrameShape(QFrame::HLine);
            rule->setStyleSheet(
                QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::border)));
            grid->addWidget(rule, at++, 0, 1, 2);
        }
        grid->addWidget(sheetLabel(row.label, 14, AppTheme::mutedText, row.emphasised), at, 0);
        // Values are always bold. Emphasised ones grow from 14 to 18 px, and their label turns
        // bold too.
        auto* value = sheetLabel(row.value, row.emphasised ? 18 : 14, row.valueColor, true);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(value, at++, 1);
    }
}
