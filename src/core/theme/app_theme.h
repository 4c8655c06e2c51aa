#pragma once

#include <QColor>
#include <QString>

class QApplication;

// The light theme: every colour and size that carries meaning, named once. Widgets
// take their looks from here (or from the one style sheet) and never spell a colour.
struct AppTheme {
    static constexpr QRgb brand = 0xff0f766e;  // teal: bar, pills, prices, main buttons
    static constexpr QRgb brandDark = 0xff115e59;
    static constexpr QRgb brandBright = 0xff14b8a6;
    static constexpr QRgb brandTint = 0xfff0fdfa;  // ticked rows, selected pills, previews
    static constexpr QRgb brandSoft = 0xffccfbf1;  // small tags on teal text
    static constexpr QRgb success = 0xff16a34a;    // money a member has
    static constexpr QRgb memberPanel = 0xfff0fdf4;
    static constexpr QRgb reduction = 0xffdc2626;  // amounts taken off a price
    static constexpr QRgb error = 0xffdc2626;    // error texts
    static constexpr QRgb warning = 0xffef4444;  // warnings in lists and notes
    static constexpr QRgb pageBackground = 0xfff8fafb;
    static constexpr QRgb surface = 0xffffffff;  // sheets, cards, dialogs
    static constexpr QRgb text = 0xff0f172a;
    static constexpr QRgb mutedText = 0xff64748b;
    static constexpr QRgb labelText = 0xff4e5969;  // field labels in sheets
    static constexpr QRgb border = 0xffe2e8f0;
    static constexpr QRgb fieldBorder = 0xffcbd5e1;
    static constexpr QRgb disabledFill = 0xffe2e8f0;
    static constexpr QRgb disabledText = 0xff64748b;
    static constexpr QRgb toastBackground = 0xff1a2e35;
    static constexpr QRgb scrim = 0x73000000;

    static constexpr int buttonRadius = 12;
    static constexpr int dialogRadius = 20;
    static constexpr int sheetRadius = 20;
    static constexpr int primaryButtonHeight = 52;
    static constexpr int secondaryButtonHeight = 46;
    static constexpr int primaryButtonTextSize = 17;
    static constexpr int dialogTitleSize = 18;
    static constexpr int dialogTextSize = 14;

    static QColor color(QRgb rgba) { return QColor::fromRgba(rgba); }
    static QString css(QRgb rgba);  // "#rrggbb" or "rgba(...)" for style sheets

    // Applies the light theme (palette, font, style sheet) to the whole application.
    static void applyLight(QApplication& app);
    static QString styleSheet();
};
