/*
 * Keeps service and customer text from being read as markup. The helpers set labels to plain text
 * and escape tooltips, and one application-wide event filter covers everything else. On Polish the
 * filter switches any label still on AutoText to plain text. On ToolTip it shows the widget's
 * tooltip escaped, unless setPlainToolTip already escaped it and flagged the widget with the
 * property.
 */
#include "core/theme/plain_text.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>

namespace {

// Marks a widget whose tooltip is already escaped markup, so the guard leaves it alone.
constexpr const char* kEscapedToolTip = "mallpos_plain_tooltip";

class PlainTextGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish) {
            auto* label = qobject_cast<QLabel*>(watched);
            // Qt's own tooltip label shows the escaped markup below; it must stay rich.
            if (label && label->textFormat() == Qt::AutoText &&
                label->objectName() != QLatin1String("qtooltip_label")) {
                label->setTextFormat(Qt::PlainText);
            }
        } else if (event->type() == QEvent::ToolTip && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            const QString tip = widget->toolTip();
            // A flagged widget already holds escaped markup, and escaping it a second time would
            // show the entity codes literally.
            if (!tip.isEmpty() && !widget->property(kEscapedToolTip).toBool()) {
                const auto* help = static_cast<QHelpEvent*>(event);
                QToolTip::showText(help->globalPos(), plainToolTip(tip), widget, QRect(),
                                   widget->toolTipDuration());
                // Returning true stops Qt from also showing the raw tooltip.
                return true;
            }
        }
        return false;
    }
};

}  // namespace

void setPlainText(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    setPlainText(label, text);
    return label;
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) {
        return text;
    }
    // Escapes the markup characters and wraps the text as rich text that displays it unchanged; an
    // empty text stays empty, so the widget shows no tooltip.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    widget->setProperty(kEscapedToolTip, true);
    widget->setToolTip(plainToolTip(text));
}

void installPlainTextGuard(QApplication& app) {
    const QString name = QStringLiteral("mallpos_plain_text_guard");
    // The guard is looked up by its object name, so a second call does not install a second
    // filter.
    if (app.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) {
        return;
    }
    auto* guard = new PlainTextGuard(&app);
    guard->setObjectName(name);
    app.installEventFilter(guard);
}
