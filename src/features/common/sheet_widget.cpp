/*
 * Implements the sheet base. It marks itself closed on the first hide that code causes, offers a
 * size hint of a share of the window and a scrolling list area, and presentSheet hands a built
 * sheet to the overlay host of `context`.
 */
#include "features/common/sheet_widget.h"

#include "core/navigation/overlay_host.h"
#include "features/common/sheet_parts.h"

#include <QHideEvent>
#include <QScrollArea>
#include <QVBoxLayout>

void SheetWidget::hideEvent(QHideEvent* event) {
    // A minimised window hides spontaneously; only closing the sheet hides it from code.
    if (!event->spontaneous()) {
        _closed = true;
    }
    QWidget::hideEvent(event);
}

// Before the sheet is in a window, window() is the sheet itself, so `fallback` is used. E.g. share
// 0.6 in a window 1000 high asks for 600.
QSize SheetWidget::shareOfWindow(double share, int fallback) const {
    const QWidget* top = window();
    const int height = top == this ? fallback : static_cast<int>(top->height() * share);
    return QSize(QWidget::sizeHint().width(), height);
}

QVBoxLayout* SheetWidget::addListArea(QVBoxLayout* layout, const QString& contentName) {
    auto* content = new QWidget;
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 0, 0);
    // The stretch is the only item at first, so bodies inserted at index 0 sit above it, at the
    // top.
    body->addStretch(1);
    layout->addWidget(sheetScrollArea(content, contentName), 1);
    return body;
}

// makeSheet is called only once a host has been found.
QCoro::Task<> presentSheet(QWidget* context, std::function<QWidget*()> makeSheet) {
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        co_return;
    }
    OverlayOptions options;
    options.kind = OverlayKind::Sheet;
    co_await host->present(makeSheet(), options);
}
