/*
 * Checks that checkPermission reads the session held by the scope at call time. A refused
 * permission returns false and replaces the current toast with a refusal that names the missing
 * permission's label. An allowed one returns true and leaves the toast alone. A super-admin passes
 * with no permission list at all.
 */
#include "features/common/permission_check.h"
#include "core/navigation/overlay_host.h"
#include "core/storage/file_secure_store.h"
#include "state/app_scope.h"

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

TEST(PermissionCheckTest, refusalReplacesTheToastAndAllowedActionsPassQuietly) {
    QTemporaryDir dir;
    AppScopeOptions options;
    options.config = AppConfig{QStringLiteral("http://127.0.0.1:1")};
    options.store = std::make_unique<FileSecureStore>(dir.path());
    AppScope scope(std::move(options));
    QWidget window;
    window.resize(800, 600);
    auto* host = new OverlayHost(&window);
    window.show();

    // Read at the moment of the check: a new profile takes effect at once.
    scope.sessionProvider().set(SessionState{
        AdminSession::fromJson(nlohmann::json::parse(R"({"permissions": ["mall_order.read"]})")),
        false, true});
    host->showToast(QStringLiteral("已加入 可乐"));
    // The profile grants only mall_order.read, so the update check fails and overwrites the toast
    // set just before it.
    EXPECT_FALSE(checkPermission(&window, scope, QStringLiteral("mall_order.update")));
    EXPECT_EQ(
        host->toastText(),
        QStringLiteral("无权限：本账号角色缺少「商城订单-编辑」，请联系店主在角色权限里开通"));

    host->showToast(QStringLiteral("已加入 可乐"));
    EXPECT_TRUE(checkPermission(&window, scope, QStringLiteral("mall_order.read")));
    EXPECT_EQ(host->toastText(), QStringLiteral("已加入 可乐"));

    scope.sessionProvider().set(SessionState{
        AdminSession::fromJson(nlohmann::json::parse(R"({"is_super_admin": true})")), false, true});
    // This profile carries no permissions list, yet the super-admin flag alone lets the update
    // check pass.
    EXPECT_TRUE(checkPermission(&window, scope, QStringLiteral("mall_order.update")));
}

}  // namespace
