#pragma once

#include <QString>

#include <QCoro/QCoroTask>

class SecureStore;

// What the cashier chose for the screen facing the customer, kept beside the other
// preferences in the encrypted store.
struct CustomerDisplaySettings {
    static constexpr const char* kEnabledKey = "customer_display_enabled";
    static constexpr const char* kScreenKey = "customer_display_screen";
    static constexpr const char* kWelcomeKey = "customer_display_welcome";
    // A line the customer reads from a metre away; longer text is cut here.
    static constexpr int kWelcomeLimit = 40;

    // On unless switched off: with one screen it shows nothing anyway.
    bool enabled = true;
    // The chosen screen (see CustomerDisplayController::screenKey); empty: the first screen
    // that is not the cashier's.
    QString screen;
    // Empty: the default line.
    QString welcome;

    // The line shown: the cashier's, trimmed and cut to the limit, or "欢迎光临".
    QString welcomeLine() const;

    // An unreadable store gives the defaults: the display must never stop a sale.
    static QCoro::Task<CustomerDisplaySettings> load(SecureStore& store);
    // Failures of the store reach the caller.
    static QCoro::Task<> save(SecureStore& store, CustomerDisplaySettings settings);

    bool operator==(const CustomerDisplaySettings&) const = default;
};
