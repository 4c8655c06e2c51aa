#pragma once

#include <QString>

#include <functional>
#include <vector>

class AppScope;
class QWidget;

// One entry a feature offers the function menu: its key, the label the cashier reads, the
// permission that guards it (empty: open to everyone) and how it opens. The workspace only
// orders the entries; what an entry opens and what it needs stays with its feature.
struct FeatureEntry {
    QString key;
    QString label;
    QString permission;
    // Empty for the entries the top bar runs itself (refresh, sign-out).
    std::function<void(QWidget* context, AppScope& scope)> open;
    // A line under the entry: the menu's groups. Set by the menu, not by the feature.
    bool dividerAfter = false;
};

using FeatureEntries = std::vector<FeatureEntry>;

// The shop and store a printed slip names: "一号店 · 东门店".
QString slipShopLine(AppScope& scope);
