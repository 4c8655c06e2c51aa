#pragma once

#include <QString>

class AppScope;
class QWidget;

// Where the entries of the function menu lead. The top bar checks an entry's permission and
// runs its own entries (refresh, sign-out); every other key comes here, and a feature's
// sheet joins the menu by one line in the table of menu_routes.cpp.

// Whether `key` leads anywhere yet.
bool hasMenuRoute(const QString& key);

// Opens what `key` leads to over `context`; a key whose feature is not there yet says so
// in a toast ("该功能即将上线") rather than doing nothing.
void openMenuRoute(const QString& key, QWidget* context, AppScope& scope);
