#include "features/common/sheet_parts.h"

#include "core/theme/app_theme.h"
#include "core/theme/plain_text.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

QLabel* sheetLabel(const QString& text, int size, QRgb color, bool bold) {
    auto* label = plainLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: %1px; color: %2; background: transparent; %3")
                             .arg(size)
                             .arg(AppTheme::css(color),
                                  bold ? QStringLiteral("font-weight: 700;") : QString()));
    return label;
}

QLabel* dialogTitleLabel(const QString& text) {
    auto* label = plainLabel(text);
    label->setObjectName(QStringLiteral("dialogTitle"));
    label->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 600; color: %2;")
                             .arg(AppTheme::dialogTitleSize)
                             .arg(AppTheme::css(AppTheme::text)));
    return label;
}

QLabel* dialogTextLabel(const QString& text) {
    auto* label = plainLabel(text);
    label->setObjectName(QStringLiteral("dialogText"));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-size: %1px; color: %2;")
                             .arg(AppTheme::dialogTextSize)
                             .arg(AppTheme::css(AppTheme::mutedText)));
    return label;
}

QLabel* sheetTag(const QString& text, QRgb color, QRgb background) {
    auto* label = plainLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: 12px; color: %1; background: %2; "
                                        "border-radius: 6px; padding: 1px 6px;")
                             .arg(AppTheme::css(color), AppTheme::css(background)));
    return label;
}

QWidget* sheetCard(const QString& name, QRgb border) {
    auto* card = new QWidget;
    card->setObjectName(name);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("QWidget#%1 { background: white; border: 1px solid %2; "
                                       "border-radius: 12px; }")
                            .arg(name, AppTheme::css(border)));
    return card;
}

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

QStringList labelTexts(const QWidget* widget) {
    QStringList texts;
    for (const QLabel* label : widget->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts;
}
