/*
 * Small factories for the cart rows' labels, buttons, dividers and style strings, with colours
 * taken from AppTheme; each returned widget is unparented until a layout takes it.
 */
#include "features/cart/cart_style.h"

#include "core/theme/app_theme.h"
#include "core/theme/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace cartstyle {

QLabel* label(const QString& text, const QString& name, const QString& style) {
    auto* out = plainLabel(text);
    out->setObjectName(name);
    out->setStyleSheet(style);
    return out;
}

QString mutedStyle(int size) {
    return QStringLiteral("font-size: %1px; color: %2;")
        .arg(size)
        .arg(AppTheme::css(AppTheme::mutedText));
}

QString amountStyle(QRgb colour, int size, bool bold) {
    return QStringLiteral("font-size: %1px; color: %2; font-weight: %3;")
        .arg(size)
        .arg(AppTheme::css(colour))
        .arg(bold ? 700 : 400);
}

QWidget* divider(int indent) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(indent, 0, indent, 0);
    auto* line = new QWidget;
    line->setFixedHeight(1);
    // Without WA_StyledBackground a plain QWidget does not paint its style-sheet background, and
    // the line would not show.
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::css(AppTheme::border)));
    layout->addWidget(line);
    holder->setFixedHeight(1);
    return holder;
}

QPushButton* button(const QString& text, const QString& name, const QString& role) {
    auto* out = new QPushButton(text);
    out->setObjectName(name);
    out->setProperty("role", role);
    out->setCursor(Qt::PointingHandCursor);
    out->setFocusPolicy(Qt::NoFocus);
    return out;
}

void restyle(QWidget* widget, const QString& style) {
    if (widget->styleSheet() != style) {
        widget->setStyleSheet(style);
    }
}

}  // namespace cartstyle
