/*
 * Checks how AdminSession reads a merchant profile from JSON: scalar fields are turned into
 * strings, missing or null fields take their defaults, and a current shop of the wrong shape makes
 * the whole read throw. Table cases then pin down how the permission list and the super-admin flag
 * decide `hasPermission`, and when `displayName` falls back to the nickname.
 */
#include "data/models/admin_session.h"

#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// A number given for `name` is read as its text "7", and a number inside `permissions` becomes "3"
// instead of being dropped.
TEST(AdminSessionTest, readsEveryFieldWithItsDefault) {
    const auto full = AdminSession::fromJson(json::parse(R"({
        "nickname": "wang", "name": 7, "current_shop": {"id": 12, "name": "旗舰店"},
        "permissions": ["a.read", 3], "is_super_admin": true})"));
    EXPECT_EQ(full.nickname, QStringLiteral("wang"));
    EXPECT_EQ(full.name, QStringLiteral("7"));
    EXPECT_EQ(full.currentShopId, 12);
    EXPECT_EQ(full.currentShopName, QStringLiteral("旗舰店"));
    EXPECT_EQ(full.permissions, QStringList({QStringLiteral("a.read"), QStringLiteral("3")}));
    EXPECT_TRUE(full.isSuperAdmin);

    // A permissions value that is not an array leaves no list, and a super-admin flag given as the
    // string "true" counts as false.
    const auto bare = AdminSession::fromJson(json::parse(R"({"current_shop": null,
        "permissions": "all", "is_super_admin": "true"})"));
    EXPECT_EQ(bare.nickname, QString());
    EXPECT_FALSE(bare.currentShopId.has_value());
    EXPECT_EQ(bare.currentShopName, QString());
    EXPECT_FALSE(bare.permissions.has_value());
    EXPECT_FALSE(bare.isSuperAdmin);
}

// Each body puts the wrong type into the current shop: a string instead of an object, a string id,
// or a fractional id.
TEST(AdminSessionTest, wrongTypesFailTheWholeProfile) {
    for (const char* body : {R"({"current_shop": "旗舰店"})", R"({"current_shop": {"id": "12"}})",
                             R"({"current_shop": {"id": 12.5}})"}) {
        EXPECT_THROW(AdminSession::fromJson(json::parse(body)), JsonFormatError) << body;
    }
}

struct PermissionCase {
    const char* profile;
    const char* code;
    bool allowed;
};

// Without any list, or with a null one, nothing is restricted; an empty list refuses everything
// unless the flag is the boolean true, and an integer 1 as flag does not lift the restriction.
TEST(AdminSessionTest, hasPermission) {
    const std::vector<PermissionCase> cases = {
        {R"({})", "mall_order.read", true},  // no list: not restricted
        {R"({"permissions": null})", "mall_order.read", true},
        {R"({"permissions": []})", "mall_order.read", false},
        {R"({"permissions": [], "is_super_admin": true})", "mall_order.read", true},
        {R"({"permissions": ["mall_order.read"]})", "mall_order.read", true},
        {R"({"permissions": ["mall_order.read"]})", "mall_order.update", false},
        {R"({"permissions": ["mall_order.read"], "is_super_admin": 1})", "mall_order.update",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AdminSession::fromJson(json::parse(c.profile))
                      .hasPermission(QString::fromUtf8(c.code)),
                  c.allowed)
            << c.profile << " " << c.code;
    }
}

// An empty name counts as missing, so the nickname is shown; any non-empty name wins.
TEST(AdminSessionTest, displayNameFallsBackToNickname) {
    EXPECT_EQ(AdminSession::fromJson(json::parse(R"({"name": "", "nickname": "wang"})"))
                  .displayName(),
              QStringLiteral("wang"));
    EXPECT_EQ(AdminSession::fromJson(json::parse(R"({"name": "王", "nickname": "wang"})"))
                  .displayName(),
              QStringLiteral("王"));
}

}  // namespace
