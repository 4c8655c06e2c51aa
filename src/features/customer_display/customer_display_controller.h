#pragma once

#include "features/customer_display/customer_display_settings.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class AppScope;
class CustomerDisplay;
class QScreen;
class QWidget;

struct CustomerDisplayOptions {
    // How long the thanks stay after a payment before the idle view returns.
    std::chrono::milliseconds thanksDuration{std::chrono::seconds(5)};
};

// Keeps the customer's window on the screen it belongs on: open full screen on the chosen
// screen (or the first one besides the cashier's) while the setting is on and such a screen
// exists, moved when screens come and go, closed when none is left. One per scope, made on
// first use; nothing shows until `start`.
class CustomerDisplayController : public QObject {
    Q_OBJECT
public:
    static CustomerDisplayController& of(AppScope& scope);
    explicit CustomerDisplayController(AppScope& scope, QObject* parent = nullptr);
    ~CustomerDisplayController() override;

    // Follows the screens from now on; `cashierWindow` is the window the cashier works in,
    // whose screen the customer's window never takes.
    void start(QWidget* cashierWindow);

    // The open window, or null.
    CustomerDisplay* display() const;
    // None until read from the store.
    const std::optional<CustomerDisplaySettings>& settings() const { return _settings; }
    QCoro::Task<CustomerDisplaySettings> loadSettings();
    // Saves the settings and applies them at once; a store failure reaches the caller and
    // applies nothing.
    QCoro::Task<> apply(CustomerDisplaySettings settings);

    // The screen the cashier works on.
    QScreen* cashierScreen() const;
    // Where the customer's window goes under `settings`: none when the display is off or
    // there is no screen besides the cashier's.
    QScreen* targetScreen(const CustomerDisplaySettings& settings) const;

    // A name for a screen that survives a restart: its name, with "#n" when several screens
    // share it (two X screens of one display are both "screen").
    static QString screenKey(const QScreen* screen);
    static QScreen* screenFor(const QString& key);

    CustomerDisplayOptions options;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The window opened, moved or closed.
    void displayChanged();

private:
    void _schedulePlace();
    void _place();
    void _close();

    AppScope& _scope;
    QPointer<QWidget> _cashierWindow;
    QPointer<CustomerDisplay> _display;
    std::optional<CustomerDisplaySettings> _settings;
    bool _started = false;
    bool _loading = false;
    bool _placeQueued = false;
};
