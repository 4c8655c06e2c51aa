/*
 * Builds the function menu's entries once from the features' lists and looks entries up by key.
 * buildEntries joins three groups in a fixed order and marks where dividers fall.
 * functionMenuEntries keeps the result in a function-local static, so every lookup, and every
 * pointer handed out, refers to that one list. openMenuRoute runs an entry's open callback or,
 * when there is none, shows a toast.
 */
#include "features/workspace/function_menu.h"

#include "core/navigation/overlay_host.h"
#include "features/customer_display/customer_display_features.h"
#include "features/history/history_features.h"
#include "features/members/member_features.h"
#include "features/payments/payment_features.h"
#include "features/redemption/redemption_features.h"
#include "features/refunds/refund_features.h"
#include "features/shifts/shift_features.h"
#include "features/shops/shop_features.h"
#include "features/voice/voice_features.h"

#include <initializer_list>

namespace {

// The groups of the menu, a line between each.
FeatureEntries buildEntries() {
    const FeatureEntries workspace = {
        {QStringLiteral("refresh"), QStringLiteral("刷新商品"), QString(), {}},
    };
    const FeatureEntries signOut = {
        {QStringLiteral("logout"), QStringLiteral("退出登录"), QString(), {}},
    };
    // Three groups: the shift entries alone, then the feature sheets, then refresh, the shop
    // entries and sign-out.
    const std::initializer_list<std::initializer_list<FeatureEntries>> groups = {
        {shiftFeatures()},
        {historyFeatures(), paymentFeatures(), memberFeatures(), refundFeatures(),
         redemptionFeatures(), customerDisplayFeatures(), voiceFeatures()},
        {workspace, shopFeatures(), signOut},
    };
    FeatureEntries entries;
    for (const auto& group : groups) {
        for (const FeatureEntries& part : group) {
            entries.insert(entries.end(), part.begin(), part.end());
        }
        // Marks the last entry of each group. With three groups, dividers fall after the shift
        // entries and after the last entry of voiceFeatures(); the one this sets after sign-out is
        // cleared on the next line.
        entries.back().dividerAfter = true;
    }
    entries.back().dividerAfter = false;
    return entries;
}

}  // namespace

const FeatureEntries& functionMenuEntries() {
    static const FeatureEntries entries = buildEntries();
    return entries;
}

const FeatureEntry* findFunctionMenuEntry(const QString& key) {
    for (const FeatureEntry& entry : functionMenuEntries()) {
        if (entry.key == key) {
            return &entry;
        }
    }
    return nullptr;
}

bool hasMenuRoute(const QString& key) {
    const FeatureEntry* entry = findFunctionMenuEntry(key);
    // Refresh and sign-out are built with no open callback, so they answer false here.
    return entry && entry->open;
}

void openMenuRoute(const QString& key, QWidget* context, AppScope& scope) {
    if (const FeatureEntry* entry = findFunctionMenuEntry(key); entry && entry->open) {
        entry->open(context, scope);
        return;
    }
    if (OverlayHost* host = OverlayHost::of(context)) {
        host->showToast(QStringLiteral("该功能即将上线"));
    }
}
