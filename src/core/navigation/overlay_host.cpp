/*
 * Shows modal sheets and dialogs over the main window, plus a single toast near its bottom edge.
 * `present` wraps the content in an OverlayLayer (a dimmed backdrop holding a rounded
 * OverlayPanel), gives it the keyboard, and suspends on the layer's OverlayHandle until `finish`
 * or `dismiss` closes it. The handle's `closed` signal then lets the host hide and delete that
 * layer, and hide itself once no layer is open. Static helpers find the layer that holds a content
 * widget by walking up its parents, so content can close itself. The host watches the window's
 * resizes and lays out every layer and the toast again.
 */
#include "core/navigation/overlay_host.h"

#include "core/theme/app_theme.h"
#include "core/theme/plain_text.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

// Widgets that take typed text. When the content's own first widget cannot take the keyboard,
// `present` falls back to the first of these.
bool isTypingField(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget);
}

constexpr int kToastWidth = 420;
// Sheet width used when the options give none; `place` still caps it at the window width.
constexpr int kSheetMaxWidth = 760;
// `place` caps a sheet's height at the window height less this, so that much of the page above
// always stays visible.
constexpr int kSheetTopGap = 24;

// The white surface that carries a sheet or dialog.
class OverlayPanel : public QWidget {
public:
    OverlayPanel(OverlayKind kind, QWidget* parent) : QWidget(parent), _kind(kind) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal radius =
            _kind == OverlayKind::Sheet ? AppTheme::sheetRadius : AppTheme::dialogRadius;
        QPainterPath path;
        path.addRoundedRect(rect(), radius, radius);
        if (_kind == OverlayKind::Sheet) {
            // Only the top corners are rounded: the sheet rests on the window's bottom edge.
            path.addRect(QRectF(0, height() - radius, width(), radius));
            // Winding fill keeps the area where the two shapes overlap filled; with Qt's default
            // odd-even fill it would be left empty.
            path.setFillRule(Qt::WindingFill);
        }
        painter.fillPath(path.simplified(), AppTheme::color(AppTheme::surface));
    }

    // Every press, release and turn of the wheel on the sheet belongs to it, also where no
    // child takes it (a title, a card, a label, empty space): passed on, it would reach the
    // backdrop and close the sheet, and the rest of that click would land on the workspace.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }

private:
    OverlayKind _kind;
};

}  // namespace

// Destroying the handle counts as a dismissal, so a coroutine still waiting on it resumes with no
// value.
OverlayHandle::~OverlayHandle() {
    dismiss();
}

// Once the handle is closed, a later finish is ignored and the first outcome stands.
void OverlayHandle::finish(std::any value) {
    if (_closed) {
        return;
    }
    // The value is stored before `_close` resumes the waiter, so the waiter's `await_resume` reads
    // it.
    _result = std::move(value);
    _close();
}

void OverlayHandle::dismiss() {
    if (!_closed) {
        _close();
    }
}

void OverlayHandle::_close() {
    // Set before the signal and the resume, so anything they set off sees the handle closed, and a
    // repeated finish or dismiss does nothing.
    _closed = true;
    emit closed();
    // The stored waiter is cleared before it is resumed, so it runs at most once.
    if (auto waiting = std::exchange(_waiting, {})) {
        waiting.resume();
    }
}

// One presented overlay: the dimmed backdrop and the panel holding the content.
class OverlayLayer : public QWidget {
public:
    // The handle is a child of the host, not of the layer. It therefore outlives the layer's
    // deferred deletion until `present` has read the result and deletes the handle itself.
    OverlayLayer(OverlayHost* host, QWidget* content, OverlayOptions options)
        : QWidget(host),
          _options(options),
          _handle(new OverlayHandle(host)),
          _panel(new OverlayPanel(options.kind, this)),
          _content(content) {
        setAttribute(Qt::WA_NoSystemBackground);
        auto* layout = new QVBoxLayout(_panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        // Escape fires only while the keyboard is inside this layer, so only the overlay holding
        // focus reacts to it.
        escape->setContext(Qt::WidgetWithChildrenShortcut);
        connect(escape, &QShortcut::activated, this, [this] {
            if (_options.dismissible) {
                _handle->dismiss();
            }
        });
        // Lets the layer take the keyboard itself when the content has nothing focusable, so
        // Escape still reaches the shortcut.
        setFocusPolicy(Qt::StrongFocus);
        // Content that grows or shrinks once it has loaded (a sheet that opened on a spinner)
        // asks for a new layout; the panel then takes its new height.
        _panel->installEventFilter(this);
    }

    OverlayHandle* handle() const { return _handle; }
    QWidget* content() const { return _content; }
    const OverlayOptions& options() const { return _options; }
    void setDismissible(bool dismissible) { _options.dismissible = dismissible; }

    // Fills the host and sizes the panel. A sheet with no size options, in a 1024×768 window, with
    // content asking for 900 px: width min(1024, 760) = 760, height min(900, 768 − 24) = 744,
    // placed at x = 132, y = 24, resting on the bottom edge.
    void place() {
        setGeometry(parentWidget()->rect());
        // Keeps the panel at least as large as the content's minimum, even when the layout's hint
        // is smaller.
        const QSize hint = _panel->sizeHint().expandedTo(_content->minimumSizeHint());
        if (_options.kind == OverlayKind::Sheet) {
            const int w = qMin(width(), _options.width > 0 ? _options.width : kSheetMaxWidth);
            const int wanted = _options.height > 0 ? _options.height : hint.height();
            const int h = qMin(wanted, height() - kSheetTopGap);
            _panel->setGeometry((width() - w) / 2, height() - h, w, h);
        } else {
            // A dialog keeps 16 px from each side and is at least 360 wide unless the options give
            // a width. In a 400-wide window with a 300-wide hint: min(368, 360) = 360.
            const int w =
                qMin(width() - 32, _options.width > 0 ? _options.width : qMax(hint.width(), 360));
            const int h =
                qMin(height() - 32,
                     _panel->heightForWidth(w) > 0 ? _panel->heightForWidth(w) : hint.height());
            _panel->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // `place` takes its size from the parent widget, so it runs only while the layer has one.
        if (watched == _panel && event->type() == QEvent::LayoutRequest && parentWidget()) {
            place();
        }
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), AppTheme::color(AppTheme::scrim));
    }

    // The backdrop takes every click that is not the panel's; only one that begins and ends
    // on the dimmed part outside the panel closes it, so neither a press that strays off the
    // panel nor the release of a press on it does.
    void mousePressEvent(QMouseEvent* event) override {
        // Only a left press outside the panel arms a tap-outside close.
        _pressedOutside = event->button() == Qt::LeftButton && _outsidePanel(event);
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        const bool tappedOutside =
            std::exchange(_pressedOutside, false) && _outsidePanel(event);
        event->accept();
        if (tappedOutside && _options.dismissible && _options.closesOnTapOutside) {
            _handle->dismiss();
        }
    }

    // Double clicks, moves and wheel turns on the backdrop are swallowed, so none reaches the page
    // beneath.
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }

private:
    bool _outsidePanel(const QMouseEvent* event) const {
        // The panel is the layer's child, so its geometry and the event position share the layer's
        // coordinates.
        return !_panel->geometry().contains(event->position().toPoint());
    }

    OverlayOptions _options;
    bool _pressedOutside = false;
    OverlayHandle* _handle;
    OverlayPanel* _panel;
    QWidget* _content;
};

OverlayHost::OverlayHost(QWidget* window)
    : QWidget(window), _window(window), _toast(plainLabel({}, window)), _toastTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("overlayHost"));
    setAttribute(Qt::WA_NoSystemBackground);
    // Stays hidden until the first `present`, so it does not cover the window.
    hide();
    // The host follows the window's resizes through its own `eventFilter`.
    window->installEventFilter(this);

    _toast->setObjectName(QStringLiteral("toast"));
    // Clicks pass through the toast to whatever lies under it.
    _toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    _toast->setWordWrap(true);
    _toast->setAlignment(Qt::AlignCenter);
    _toast->setStyleSheet(QStringLiteral("QLabel#toast { background: %1; color: white; "
                                         "border-radius: 10px; padding: 12px 16px; "
                                         "font-size: 14px; }")
                              .arg(AppTheme::css(AppTheme::toastBackground)));
    _toast->hide();
    _toastTimer->setSingleShot(true);
    connect(_toastTimer, &QTimer::timeout, _toast, &QWidget::hide);
}

OverlayHost::~OverlayHost() {
    // Whoever awaits an overlay hears that it closed, rather than waiting forever.
    for (auto* layer : findChildren<OverlayLayer*>(Qt::FindDirectChildrenOnly)) {
        layer->handle()->dismiss();
    }
}

OverlayHost* OverlayHost::of(const QWidget* widget) {
    if (!widget) {
        return nullptr;
    }
    QWidget* window = widget->window();
    // Covers both a host that is itself the top-level widget and the usual case of the host as the
    // window's direct child named "overlayHost". Null when neither is found.
    if (auto* host = qobject_cast<OverlayHost*>(window)) {
        return host;
    }
    return window->findChild<OverlayHost*>(QStringLiteral("overlayHost"),
                                           Qt::FindDirectChildrenOnly);
}

QCoro::Task<std::optional<std::any>> OverlayHost::present(QWidget* content,
                                                          OverlayOptions options) {
    // Remembered so that focus can go back to it after the overlay closes.
    QPointer<QWidget> previousFocus = QApplication::focusWidget();
    auto* layer = new OverlayLayer(this, content, options);
    QPointer<OverlayHandle> handle = layer->handle();
    // The host and the handle are both guarded, since either may be deleted while the coroutine is
    // suspended.
    QPointer<OverlayHost> self(this);
    connect(handle, &OverlayHandle::closed, this, [this, layer] { _layerClosed(layer); });
    setGeometry(_window->rect());
    show();
    raise();
    // The host goes on top of the window's other children; the toast is raised again so it stays
    // above the new layer.
    _toast->raise();
    layer->place();
    layer->show();
    // The content's first widget takes the keyboard when it can; otherwise its first field
    // that is there to be typed in (a dialog built title first), or else the layer, so that
    // Escape and the content's keys still arrive there and not in the page underneath.
    QWidget* first = content->nextInFocusChain();
    // The next widget in the focus chain counts only if it lies inside the content and accepts
    // focus.
    if (!first || !content->isAncestorOf(first) || first->focusPolicy() == Qt::NoFocus) {
        first = nullptr;
        for (QWidget* next = content->nextInFocusChain();
             !first && next && next != content && content->isAncestorOf(next);
             next = next->nextInFocusChain()) {
            if (isTypingField(next) && next->isVisible() && next->isEnabled()) {
                first = next;
            }
        }
    }
    (first ? first : static_cast<QWidget*>(layer))->setFocus(Qt::PopupFocusReason);

    // Suspends until the handle closes; if it closed already, `await_ready` lets this continue at
    // once.
    std::optional<std::any> result = co_await *handle;
    // The handle is a child of the host and may already be gone with it.
    if (handle) {
        handle->deleteLater();
    }
    // Focus goes back only while the host exists and the earlier widget is still on show.
    if (self && previousFocus && previousFocus->isVisible()) {
        previousFocus->setFocus(Qt::PopupFocusReason);
    }
    co_return result;
}

void OverlayHost::_layerClosed(OverlayLayer* layer) {
    // Hidden at once, but deleted later, because `closed` can be emitted from inside the layer's
    // own handlers (its Escape shortcut or a mouse release).
    layer->hide();
    layer->deleteLater();
    const auto layers = findChildren<OverlayLayer*>(Qt::FindDirectChildrenOnly);
    // The layer still appears among the children until its deferred deletion; only other layers
    // that are still open count.
    const bool anyOpen = std::any_of(layers.begin(), layers.end(), [layer](OverlayLayer* l) {
        return l != layer && !l->handle()->isClosed();
    });
    if (!anyOpen) {
        // With none left, the host hides so clicks reach the window again, and listeners hear
        // `allClosed`.
        hide();
        emit allClosed();
    }
}

namespace {
OverlayLayer* layerOf(QWidget* content) {
    // Walks up to the nearest enclosing layer. Null for a widget that was never presented, so
    // `finish`, `dismiss` and `setDismissible` then do nothing.
    for (QWidget* w = content; w; w = w->parentWidget()) {
        if (auto* layer = dynamic_cast<OverlayLayer*>(w)) {
            return layer;
        }
    }
    return nullptr;
}
}  // namespace

void OverlayHost::finish(QWidget* content, std::any value) {
    if (auto* layer = layerOf(content)) {
        layer->handle()->finish(std::move(value));
    }
}

void OverlayHost::dismiss(QWidget* content) {
    if (auto* layer = layerOf(content)) {
        layer->handle()->dismiss();
    }
}

void OverlayHost::setDismissible(QWidget* content, bool dismissible) {
    if (auto* layer = layerOf(content)) {
        layer->setDismissible(dismissible);
    }
}

int OverlayHost::overlayCount() const {
    int count = 0;
    for (auto* layer : findChildren<OverlayLayer*>(Qt::FindDirectChildrenOnly)) {
        // Layers already closed but not yet deleted are not counted.
        count += layer->handle()->isClosed() ? 0 : 1;
    }
    return count;
}

QWidget* OverlayHost::topContent() const {
    QWidget* top = nullptr;
    for (auto* layer : findChildren<OverlayLayer*>(Qt::FindDirectChildrenOnly)) {
        // The last open layer in the host's child order is taken as the top.
        if (!layer->handle()->isClosed()) {
            top = layer->content();
        }
    }
    return top;
}

void OverlayHost::dismissTop() {
    if (QWidget* top = topContent()) {
        dismiss(top);
    }
}

void OverlayHost::dismissPageOverlays() {
    // Again after each one: the code awaiting an overlay may present the next.
    while (true) {
        OverlayLayer* top = nullptr;
        for (auto* layer : findChildren<OverlayLayer*>(Qt::FindDirectChildrenOnly)) {
            // Keeps the last open layer that belongs to the page, so the topmost of them is
            // dismissed first.
            if (!layer->handle()->isClosed() && !layer->options().outlivesPage) {
                top = layer;
            }
        }
        if (!top) {
            return;
        }
        top->handle()->dismiss();
    }
}

void OverlayHost::showToast(const QString& text, std::chrono::milliseconds duration) {
    _toast->setText(text);
    _toast->setAccessibleName(text);
    // The toast is 420 px wide, or the window width less 32 if that is smaller; `adjustSize` then
    // fits the height to the wrapped text.
    _toast->setFixedWidth(qMin(kToastWidth, _window->width() - 32));
    _toast->adjustSize();
    _layout();
    _toast->show();
    _toast->raise();
    // Restarting the single-shot timer gives a replacing message its full duration, even while an
    // earlier toast is still showing.
    _toastTimer->start(duration);
}

QString OverlayHost::toastText() const {
    return _toast->isHidden() ? QString() : _toast->text();
}

void OverlayHost::_layout() {
    setGeometry(_window->rect());
    for (auto* layer : findChildren<OverlayLayer*>(Qt::FindDirectChildrenOnly)) {
        layer->place();
    }
    // Centred across the window, with its bottom edge 48 px above the window's bottom edge.
    _toast->move((_window->width() - _toast->width()) / 2,
                 _window->height() - _toast->height() - 48);
}

bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::Resize) {
        _layout();
    }
    // The event is only observed, never consumed, so the window handles its own resize as usual.
    return QWidget::eventFilter(watched, event);
}
