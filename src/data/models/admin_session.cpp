/*
 * Builds the signed-in operator's profile from the service's info object and answers permission
 * checks. A super admin passes every code, and so does an operator whose permission list was never
 * sent.
 */
#include "data/models/admin_session.h"

#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

AdminSession AdminSession::fromJson(const nlohmann::json& data) {
    const JsonReader reader(data);
    const JsonReader shop = reader.object("current_shop");
    AdminSession session;
    session.nickname = reader.text("nickname");
    session.name = reader.text("name");
    session.currentShopId = shop.optInt("id");
    session.currentShopName = shop.text("name");
    session.permissions = reader.texts("permissions");
    session.isSuperAdmin = reader.isTrue("is_super_admin");
    return session;
}

bool AdminSession::hasPermission(const QString& code) const {
    // A present but empty list refuses every code; only a missing list lifts the restriction.
    if (isSuperAdmin || !permissions) {
        return true;
    }
    return permissions->contains(code);
}

bool adminCan(const std::optional<AdminSession>& profile, const QString& code) {
    return !profile || profile->hasPermission(code);
}
