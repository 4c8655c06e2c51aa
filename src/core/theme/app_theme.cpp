/*
 * Builds the light look from AppTheme's colour and size constants. applyLight sets the palette, a
 * list of CJK fonts and one style sheet on the application, then calls installPlainTextGuard.
 */
#include "core/theme/app_theme.h"

#include "core/theme/plain_text.h"

#include <QApplication>
#include <QFont>
#include <QPalette>

QString AppTheme::css(QRgb rgba) {
    const QColor c = color(rgba);
    // Opaque colours become #rrggbb; any other colour becomes rgba() with its alpha given as 0 to
    // 255.
    if (c.alpha() == 255) {
        return c.name(QColor::HexRgb);
    }
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

// The eight-argument arg fills %1 to %8. Each later single arg replaces the lowest placeholder
// number still left, %9 to %13 in turn, so the order of those calls must match the numbers.
QString AppTheme::styleSheet() {
    // Buttons take their role from the "role" property: primary, secondary or text.
    return QStringLiteral(R"(
QWidget#pageBackground { background: %1; }
QPushButton[role="primary"] {
    background: %2; color: white; border: none; border-radius: %9px;
    min-height: %10px; font-size: %11px; font-weight: 600; padding: 0 18px;
}
QPushButton[role="primary"]:hover { background: %3; }
QPushButton[role="primary"]:disabled { background: %4; color: %5; }
QPushButton[role="secondary"] {
    background: white; color: %5; border: 1px solid %4; border-radius: %9px;
    min-height: %12px; font-size: 15px; padding: 0 16px;
}
QPushButton[role="secondary"]:hover { background: %1; }
QPushButton[role="text"] {
    background: transparent; color: %5; border: none; padding: 6px 12px; font-size: 15px;
}
QPushButton[role="text"]:hover { color: %2; }
QLineEdit {
    background: white; border: 1px solid %6; border-radius: 10px; padding: 8px 10px;
    font-size: 15px; color: %7; selection-background-color: %2;
    lineedit-password-character: 8226;
}
QLineEdit:focus { border: 1.5px solid %2; }
QLabel[role="error"] { color: %8; font-size: 13px; }
QToolTip { color: white; background: %13; border: none; padding: 4px 8px; }
)")
        .arg(css(pageBackground), css(brand), css(brandDark), css(disabledFill), css(disabledText),
             css(fieldBorder), css(text), css(error))
        .arg(buttonRadius)
        .arg(primaryButtonHeight)
        .arg(primaryButtonTextSize)
        .arg(secondaryButtonHeight)
        .arg(css(toastBackground));
}

void AppTheme::applyLight(QApplication& app) {
    QPalette palette = app.palette();
    palette.setColor(QPalette::Window, color(pageBackground));
    palette.setColor(QPalette::Base, color(surface));
    palette.setColor(QPalette::Text, color(text));
    palette.setColor(QPalette::WindowText, color(text));
    palette.setColor(QPalette::ButtonText, color(text));
    palette.setColor(QPalette::Highlight, color(brand));
    palette.setColor(QPalette::PlaceholderText, color(mutedText));
    app.setPalette(palette);
    QFont font = app.font();
    // The families are tried in order, so the first of these CJK fonts that the machine has is
    // used.
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Microsoft YaHei UI"),
                      QStringLiteral("PingFang SC"), QStringLiteral("WenQuanYi Micro Hei")});
    // Pixel size, not point size, so the text has the same pixel height on every screen density
    // setting.
    font.setPixelSize(14);
    app.setFont(font);
    app.setStyleSheet(styleSheet());
    installPlainTextGuard(app);
}
