/*
 * Tests the permission gate. adminCan decides from an optional AdminSession whether the
 * order-update code is allowed. permissionLockReason builds the refusal text around a permission's
 * label, or around the raw code when no label is known.
 */
#include "core/permission/permission_gate.h"
#include "core/permission/permissions.h"
#include "data/models/admin_session.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

// One table row: a profile given as JSON text to parse into an AdminSession, or none, and the
// answer adminCan should give for the order-update code.
struct GateCase {
    const char* name;
    std::optional<const char*> profile;  // none: no profile loaded yet
    bool allowed;
};

// Going by the table, three cases allow the code: no session at all, a super admin (even with an
// empty list), or a profile with no permissions key. An explicit list allows only when it holds
// the code, so an empty list refuses.
TEST(PermissionGateTest, adminCanFollowsTheProfile) {
    const std::vector<GateCase> cases = {
        {"noProfile", std::nullopt, true},
        {"superAdminEmptyList", R"({"is_super_admin": true, "permissions": []})", true},
        {"noListAtAll", R"({"name": "x"})", true},
        {"emptyList", R"({"permissions": []})", false},
        {"listWithCode", R"({"permissions": ["mall_order.update"]})", true},
        {"listWithoutCode", R"({"permissions": ["mall_order.read"]})", false},
    };
    for (const auto& c : cases) {
        std::optional<AdminSession> profile;
        if (c.profile) {
            profile = AdminSession::fromJson(nlohmann::json::parse(*c.profile));
        }
        EXPECT_EQ(adminCan(profile, QLatin1String(permissions::kOrderUpdate)), c.allowed)
            << c.name;
    }
}

// A code with no known label, such as pos_shift.close, is put into the same refusal wording as it
// stands. The loop pins the label of each order and refund code listed.
TEST(PermissionGateTest, refusalNamesTheLabelOrTheCodeItself) {
    EXPECT_EQ(permissionLockReason(QStringLiteral("mall_order.update")),
              QStringLiteral("无权限：本账号角色缺少「商城订单-编辑」，请联系店主在角色权限里开通"));
    EXPECT_EQ(permissionLockReason(QStringLiteral("pos_shift.close")),
              QStringLiteral("无权限：本账号角色缺少「pos_shift.close」，请联系店主在角色权限里开通"));
    const std::vector<std::pair<const char*, const char*>> labels = {
        {"mall_order.read", "商城订单-查看"},   {"mall_order.create", "商城订单-新增"},
        {"mall_order.update", "商城订单-编辑"}, {"mall_order.refund", "订单管理-退款"},
        {"mall_refund.read", "退款管理-查看"},  {"mall_refund.update", "退款管理-编辑"},
    };
    for (const auto& [code, label] : labels) {
        EXPECT_EQ(permissionLabel(QLatin1String(code)), QString::fromUtf8(label)) << code;
    }
}

}  // namespace
