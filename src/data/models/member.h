#pragma once

#include "core/utils/money.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json_fwd.hpp>

// A customer of the merchant's mall (the service's user_weixin). `id` is what every call
// about the member sends as user_weixin_id.
struct Member {
    qint64 id = 0;
    QString nickname;
    QString realName;
    QString phone;
    QString avatarUrl;
    QString mallMemberLevelName;
    qint64 memberPoint = 0;
    QString mallMemberEndAt;      // date-time text, kept as received
    bool isActiveMember = false;  // member prices apply
    Money availableBalance;       // zero for a non-member, whatever the service sent
    bool isMallMember = true;
    // Whether the record came from a full member object; a member rebuilt from a held
    // order has an unknown balance until it is read again.
    bool balanceKnown = false;

    // Throws JsonFormatError when "id", "member_point", "mall_member_level_id" or
    // "is_mall_member" has the wrong JSON type.
    static Member fromJson(const nlohmann::json& data);
    // Same, judging an inferred active membership against `now` instead of the clock.
    static Member fromJson(const nlohmann::json& data, const QDateTime& now);

    // The member a held order names: its id and name ("会员#{id}" without a name), and
    // nothing else known.
    static Member placeholder(qint64 userWeixinId, const QString& memberName);

    // A membership counts until the end of the day it ends on (local time).
    static bool _inferActiveMember(qint64 levelId, const QString& endAt, const QDateTime& now);

    QString displayName() const;
    // The last day of the membership as "yyyy-MM-dd" (a time or zone the service adds is
    // read, not shown); the text as received when it is no date.
    QString expiryDate() const;
    // The membership has a level and ended before the day of `now`.
    bool levelExpired(const QDateTime& now = QDateTime::currentDateTime()) const;
    // The level's name, marked "（已过期）" once it has ended; empty without a level.
    QString levelLabel(const QDateTime& now = QDateTime::currentDateTime()) const;

    bool operator==(const Member&) const = default;
};
