#pragma once

#include "features/common/feature_entry.h"

class AppScope;
class QWidget;

// The function menu: the entries the features offer, in the order and groups the cashier
// sees them, and the workspace's own (refresh, sign-out) at the end. A feature joins the menu
// by the entries its *_features.h returns and one line in function_menu.cpp.

// Top to bottom, each key once.
const FeatureEntries& functionMenuEntries();
// The entry for `key`, or null.
const FeatureEntry* findFunctionMenuEntry(const QString& key);

// Whether `key` opens something of a feature (the top bar runs refresh and sign-out itself).
bool hasMenuRoute(const QString& key);

// Opens what `key` leads to over `context`; a key with nothing to open says so in a toast
// ("该功能即将上线") rather than doing nothing.
void openMenuRoute(const QString& key, QWidget* context, AppScope& scope);
