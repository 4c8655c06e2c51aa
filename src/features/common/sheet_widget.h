#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class QVBoxLayout;

// A sheet whose requests answer after it may have closed. It knows whether it is still open:
// the overlay hides it when it closes and deletes it later, so a live pointer is not enough.
class SheetWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    bool isClosed() const { return _closed; }

    // Whether `sheet` still exists and has not been closed: what a coroutine of the sheet asks
    // after every await before it touches the sheet.
    template <typename Sheet>
    static bool stillOpen(const QPointer<Sheet>& sheet) {
        return sheet && !sheet->isClosed();
    }

protected:
    void hideEvent(QHideEvent* event) override;

    // A size hint of `share` of the window's height (`fallback` high before the sheet is in
    // a window): for sheets whose list scrolls inside them.
    QSize shareOfWindow(double share, int fallback) const;
    // Adds the scrolling list area to `layout` (stretching) and gives the layout its bodies
    // go into; the content is named `contentName` for the style sheet.
    static QVBoxLayout* addListArea(QVBoxLayout* layout, const QString& contentName);

private:
    bool _closed = false;
};

// Shows the sheet `makeSheet` builds over `context`, and completes when it closes. Without an
// overlay to show it in, nothing is built.
QCoro::Task<> presentSheet(QWidget* context, std::function<QWidget*()> makeSheet);
