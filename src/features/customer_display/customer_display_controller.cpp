#include "features/customer_display/customer_display_controller.h"

#include "features/customer_display/customer_display.h"
#include "state/app_scope.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

CustomerDisplayController& CustomerDisplayController::of(AppScope& scope) {
    QObject& attached = scope.attachments();
    if (auto* controller = attached.findChild<CustomerDisplayController*>(
            QString(), Qt::FindDirectChildrenOnly)) {
        return *controller;
    }
    return *new CustomerDisplayController(scope, &attached);
}

CustomerDisplayController::CustomerDisplayController(AppScope& scope, QObject* parent)
    : QObject(parent), _scope(scope) {}

CustomerDisplayController::~CustomerDisplayController() {
    // A top-level window of its own: nothing else would take it down. Its children die after
    // its own class has, and their events must not reach this filter.
    if (_display) {
        _display->removeEventFilter(this);
        delete _display.data();
    }
}

CustomerDisplay* CustomerDisplayController::display() const {
    return _display.data();
}

void CustomerDisplayController::start(QWidget* cashierWindow) {
    _cashierWindow = cashierWindow;
    if (_started) {
        _schedulePlace();
        return;
    }
    _started = true;
    auto* app = qGuiApp;
    connect(app, &QGuiApplication::screenAdded, this, &CustomerDisplayController::_schedulePlace);
    connect(app, &QGuiApplication::screenRemoved, this,
            &CustomerDisplayController::_schedulePlace);
    connect(app, &QGuiApplication::primaryScreenChanged, this,
            &CustomerDisplayController::_schedulePlace);
    _schedulePlace();
}

QCoro::Task<CustomerDisplaySettings> CustomerDisplayController::loadSettings() {
    if (_settings) {
        co_return *_settings;
    }
    QPointer<CustomerDisplayController> self(this);
    SecureStore& store = _scope.secureStore();
    const CustomerDisplaySettings loaded = co_await CustomerDisplaySettings::load(store);
    if (!self) {
        co_return loaded;
    }
    // A setting saved while this was read wins.
    if (!_settings) {
        _settings = loaded;
    }
    co_return *_settings;
}

QCoro::Task<> CustomerDisplayController::apply(CustomerDisplaySettings settings) {
    QPointer<CustomerDisplayController> self(this);
    SecureStore& store = _scope.secureStore();
    co_await CustomerDisplaySettings::save(store, settings);
    if (!self) {
        co_return;
    }
    _settings = settings;
    if (_display) {
        _display->setWelcome(settings.welcomeLine());
    }
    _place();
}

QScreen* CustomerDisplayController::cashierScreen() const {
    if (_cashierWindow) {
        if (QScreen* screen = _cashierWindow->screen()) {
            return screen;
        }
    }
    return QGuiApplication::primaryScreen();
}

QScreen* CustomerDisplayController::targetScreen(const CustomerDisplaySettings& settings) const {
    if (!settings.enabled) {
        return nullptr;
    }
    QScreen* cashier = cashierScreen();
    if (QScreen* chosen = screenFor(settings.screen); chosen && chosen != cashier) {
        return chosen;
    }
    // The chosen screen is not there (or none was chosen): the first other one.
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != cashier) {
            return screen;
        }
    }
    return nullptr;
}

QString CustomerDisplayController::screenKey(const QScreen* screen) {
    if (!screen) {
        return {};
    }
    int same = 0;
    int index = 0;
    for (const QScreen* other : QGuiApplication::screens()) {
        if (other->name() == screen->name()) {
            ++same;
            if (other == screen) {
                index = same;
            }
        }
    }
    return same > 1 ? QStringLiteral("%1#%2").arg(screen->name()).arg(index) : screen->name();
}

QScreen* CustomerDisplayController::screenFor(const QString& key) {
    if (key.isEmpty()) {
        return nullptr;
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screenKey(screen) == key) {
            return screen;
        }
    }
    return nullptr;
}

void CustomerDisplayController::_schedulePlace() {
    // Screens come and go in bursts, and Qt moves the windows of a removed screen after
    // telling: place the window once things have settled.
    if (_placeQueued) {
        return;
    }
    _placeQueued = true;
    QTimer::singleShot(0, this, [this] {
        _placeQueued = false;
        _place();
    });
}

void CustomerDisplayController::_place() {
    if (!_started) {
        return;
    }
    if (QGuiApplication::screens().size() < 2) {
        // One screen: nothing to read, nothing to show.
        _close();
        return;
    }
    if (!_settings) {
        if (!_loading) {
            _loading = true;
            [](QPointer<CustomerDisplayController> self) -> QCoro::Task<> {
                CustomerDisplayController* controller = self.data();
                co_await controller->loadSettings();
                if (self) {
                    self->_loading = false;
                    self->_place();
                }
            }(QPointer<CustomerDisplayController>(this));
        }
        return;
    }
    QScreen* target = targetScreen(*_settings);
    if (!target) {
        _close();
        return;
    }
    if (!_display) {
        _display = new CustomerDisplay(_scope, options);
        _display->setWelcome(_settings->welcomeLine());
        _display->installEventFilter(this);
    }
    if (_display->screen() != target || _display->geometry() != target->geometry() ||
        !_display->isVisible()) {
        _display->showOn(target);
        emit displayChanged();
    }
}

bool CustomerDisplayController::eventFilter(QObject* watched, QEvent* event) {
    // The type first: a window being torn down still sends events, and reading the pointer
    // then would take a half-destroyed widget for a whole one.
    if (event->type() == QEvent::WindowActivate && watched == _display.data()) {
        // A platform that activates every new window (the offscreen one does) must not leave
        // the keyboard here: the scanner types into the active window.
        QTimer::singleShot(0, this, [this] {
            if (_cashierWindow && _cashierWindow->isVisible()) {
                _cashierWindow->activateWindow();
            }
        });
    }
    return QObject::eventFilter(watched, event);
}

void CustomerDisplayController::_close() {
    if (_display) {
        _display->hide();
        _display->removeEventFilter(this);
        _display->deleteLater();
        _display = nullptr;
        emit displayChanged();
    }
}
