#pragma once

// Screens plugged in and out of Qt's offscreen platform while a test runs. The platform takes
// its screens from a JSON configuration ("screens": name, x, y, width, height) that it can
// also be given at run time through its native interface; Qt then announces the change as a
// real platform would (screenAdded, screenRemoved, windows moved off a removed screen).

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QScreen>
#include <QSize>
#include <QString>

// Qt declares the platform's native interface only in its private headers. Its first own
// virtual member is the one that hands out the platform's resources by name; this
// declaration names just that member, so that the call goes through the real object's table.
class QPlatformNativeInterface : public QObject {
public:
    virtual void* nativeResourceForIntegration(const QByteArray& resource);
};

namespace testsupport {

class OffscreenScreens {
public:
    OffscreenScreens() {
        _interface = QGuiApplication::platformNativeInterface();
        if (!_interface || QGuiApplication::platformName() != QLatin1String("offscreen")) {
            _interface = nullptr;
            return;
        }
        _set = reinterpret_cast<SetFunction>(
            _interface->nativeResourceForIntegration("setConfiguration"));
        const auto get = reinterpret_cast<GetFunction>(
            _interface->nativeResourceForIntegration("configuration"));
        if (!_set || !get) {
            _interface = nullptr;
            return;
        }
        _original = get(_interface);
    }

    // Back to the platform's own single screen.
    ~OffscreenScreens() {
        if (available()) {
            _set(_original, _interface);
        }
    }

    bool available() const { return _interface != nullptr; }

    // The cashier's screen as the platform made it, and beside it the customer's.
    void plugIn(const QString& name, QSize size) {
        QJsonObject config = _original;
        QJsonArray screens = config[QStringLiteral("screens")].toArray();
        const QJsonObject first = screens.first().toObject();
        const int right = first[QStringLiteral("x")].toInt() + first[QStringLiteral("width")].toInt();
        screens.append(QJsonObject{{QStringLiteral("name"), name},
                                   {QStringLiteral("x"), right},
                                   {QStringLiteral("y"), 0},
                                   {QStringLiteral("width"), size.width()},
                                   {QStringLiteral("height"), size.height()},
                                   {QStringLiteral("logicalDpi"), 96},
                                   {QStringLiteral("logicalBaseDpi"), 96},
                                   {QStringLiteral("dpr"), 1.0}});
        config[QStringLiteral("screens")] = screens;
        _set(config, _interface);
    }

    // Only the platform's own screen is left.
    void unplugAll() { _set(_original, _interface); }

    static QScreen* named(const QString& name) {
        for (QScreen* screen : QGuiApplication::screens()) {
            if (screen->name() == name) {
                return screen;
            }
        }
        return nullptr;
    }

private:
    using SetFunction = void (*)(const QJsonObject&, QPlatformNativeInterface*);
    using GetFunction = QJsonObject (*)(QPlatformNativeInterface*);

    QPlatformNativeInterface* _interface = nullptr;
    SetFunction _set = nullptr;
    QJsonObject _original;
};

}  // namespace testsupport
