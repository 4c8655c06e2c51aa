/*
 * Reads and writes the three customer display settings as strings in the secure store, and derives
 * the welcome line shown from the stored text.
 */
#include "features/customer_display/customer_display_settings.h"

#include "core/storage/secure_store.h"

#include <exception>

QString CustomerDisplaySettings::welcomeLine() const {
    // simplified trims and collapses inner whitespace, so a welcome of only spaces ends up empty
    // and falls back to the default line.
    const QString line = welcome.simplified().left(kWelcomeLimit);
    return line.isEmpty() ? QStringLiteral("欢迎光临") : line;
}

QCoro::Task<CustomerDisplaySettings> CustomerDisplaySettings::load(SecureStore& store) {
    CustomerDisplaySettings settings;
    try {
        const std::optional<QString> enabled = co_await store.read(QString::fromLatin1(kEnabledKey));
        // Only a stored "0" switches the display off: a missing key (nullopt) or any other value
        // leaves it enabled.
        settings.enabled = enabled != QStringLiteral("0");
        const std::optional<QString> screen = co_await store.read(QString::fromLatin1(kScreenKey));
        settings.screen = screen.value_or(QString());
        const std::optional<QString> welcome =
            co_await store.read(QString::fromLatin1(kWelcomeKey));
        settings.welcome = welcome.value_or(QString()).left(kWelcomeLimit);
    } catch (const std::exception&) {
        co_return CustomerDisplaySettings{};
    }
    co_return settings;
}

QCoro::Task<> CustomerDisplaySettings::save(SecureStore& store, CustomerDisplaySettings settings) {
    co_await store.write(QString::fromLatin1(kEnabledKey),
                         settings.enabled ? QStringLiteral("1") : QStringLiteral("0"));
    co_await store.write(QString::fromLatin1(kScreenKey), settings.screen);
    co_await store.write(QString::fromLatin1(kWelcomeKey),
                         settings.welcome.simplified().left(kWelcomeLimit));
}
