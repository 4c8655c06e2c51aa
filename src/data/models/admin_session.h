#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// The signed-in operator, from GET /api/merchant/common/v1/admins/info.
struct AdminSession {
    QString nickname;
    QString name;
    std::optional<qint64> currentShopId;  // current_shop.id
    QString currentShopName;              // current_shop.name
    // None when the service sent no list: such an operator is not restricted.
    std::optional<QStringList> permissions;
    bool isSuperAdmin = false;

    static AdminSession fromJson(const nlohmann::json& data);

    QString displayName() const { return name.isEmpty() ? nickname : name; }
    bool hasPermission(const QString& code) const;

    bool operator==(const AdminSession&) const = default;
};

// Whether the signed-in operator may start what `code` guards. Before a profile is loaded
// nothing is refused: the service checks again on every call.
bool adminCan(const std::optional<AdminSession>& profile, const QString& code);
