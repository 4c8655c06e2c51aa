#pragma once

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <any>
#include <chrono>
#include <coroutine>
#include <optional>

class QLabel;
class QTimer;

// The result slot of one presented sheet or dialog. Awaiting it resumes the awaiting
// code directly when the overlay closes, also when the window itself goes away (a
// signal await would be queued and lost with the window).
class OverlayHandle : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~OverlayHandle() override;

    bool isClosed() const { return _closed; }
    // A value when the overlay was closed with one; none when it was dismissed.
    const std::optional<std::any>& result() const { return _result; }

    void finish(std::any value);
    void dismiss();

    struct Awaiter {
        OverlayHandle* handle;
        bool await_ready() const noexcept { return handle->_closed; }
        void await_suspend(std::coroutine_handle<> waiting) noexcept { handle->_waiting = waiting; }
        std::optional<std::any> await_resume() const { return handle->_result; }
    };
    Awaiter operator co_await() { return Awaiter{this}; }

signals:
    void closed();

private:
    void _close();

    bool _closed = false;
    std::optional<std::any> _result;
    std::coroutine_handle<> _waiting;
};

enum class OverlayKind { Dialog, Sheet };

struct OverlayOptions {
    OverlayKind kind = OverlayKind::Dialog;
    // Tapping outside or Escape closes it; the payment sheets forbid that.
    bool dismissible = true;
    // A sheet's height; 0 takes the content's own height.
    int height = 0;
    // A dialog's or sheet's width; 0 takes the content's own (a sheet never exceeds the window).
    int width = 0;
    // Off: only Escape closes it (while dismissible), never a tap beside it.
    bool closesOnTapOutside = true;
    // Stays when the window changes pages (sign-in to workspace): it belongs to the program,
    // not to the page that was on show.
    bool outlivesPage = false;
};

class OverlayLayer;

// Presents modal sheets and dialogs over the main window and shows toasts. One
// host lives on the window; any widget finds it with `of(widget)`.
class OverlayHost : public QWidget {
    Q_OBJECT
public:
    explicit OverlayHost(QWidget* window);
    ~OverlayHost() override;

    static OverlayHost* of(const QWidget* widget);

    // Shows `content` (the host takes it) and completes when it closes: with the value
    // given to `finish`, or none when it was dismissed.
    QCoro::Task<std::optional<std::any>> present(QWidget* content, OverlayOptions options = {});

    // Closes the overlay that holds `content`, from inside it.
    static void finish(QWidget* content, std::any value);
    static void dismiss(QWidget* content);
    // Whether tapping outside or Escape may close the overlay holding `content` from now on:
    // a sheet forbids it while a request it started is under way.
    static void setDismissible(QWidget* content, bool dismissible);

    int overlayCount() const;
    QWidget* topContent() const;
    void dismissTop();
    // Dismisses every overlay but those that outlive a page, the topmost first.
    void dismissPageOverlays();

    // Replaces the toast shown, if any: messages never queue.
    void showToast(const QString& text,
                   std::chrono::milliseconds duration = std::chrono::seconds(4));
    QString toastText() const;  // empty when no toast is shown

signals:
    // The last open sheet or dialog closed: the window's own controls are usable again.
    void allClosed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _layout();
    void _layerClosed(OverlayLayer* layer);

    QWidget* _window;
    QLabel* _toast;
    QTimer* _toastTimer;
};
