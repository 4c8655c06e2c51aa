/*
 * Builds a customer record from the service's member object and fills the gaps. When
 * is_active_member is not a boolean, the active flag is inferred from the level id and end text
 * against a given moment. A non-member's balance is zeroed. Held orders get a placeholder knowing
 * only id and name. The end text is also parsed to show a plain day and to mark a level expired.
 */
#include "data/models/member.h"

#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

#include <optional>

Member Member::fromJson(const nlohmann::json& data) {
    return fromJson(data, QDateTime::currentDateTime());
}

Member Member::fromJson(const nlohmann::json& data, const QDateTime& now) {
    const JsonReader reader(data);
    Member member;
    member.id = reader.intOr("id", 0);
    member.nickname = reader.text("nickname");
    member.realName = reader.text("real_name");
    member.phone = reader.text("phone");
    member.avatarUrl = reader.text("avatar_url");
    member.mallMemberLevelName = reader.text("mall_member_level_name");
    member.memberPoint = reader.intOr("member_point", 0);
    member.mallMemberEndAt = reader.text("mall_member_end_at");
    const qint64 levelId = reader.intOr("mall_member_level_id", 0);
    const auto& active = reader.raw("is_active_member");
    // An explicit boolean from the service wins; the level id and end text are consulted only
    // without one.
    member.isActiveMember = active.is_boolean()
                                ? active.get<bool>()
                                : _inferActiveMember(levelId, member.mallMemberEndAt, now);
    // A missing is_mall_member counts as a member, so the balance is still parsed.
    member.isMallMember = reader.optBool("is_mall_member").value_or(true);
    member.availableBalance =
        member.isMallMember ? Money::parse(reader.raw("available_balance")) : Money();
    // Depends only on the key being present: an object without is_mall_member is marked unknown
    // even though its balance was parsed.
    member.balanceKnown = data.is_object() && data.contains("is_mall_member");
    return member;
}

Member Member::placeholder(qint64 userWeixinId, const QString& memberName) {
    Member member;
    member.id = userWeixinId;
    member.nickname =
        memberName.isEmpty() ? QStringLiteral("会员#%1").arg(userWeixinId) : memberName;
    member.isMallMember = true;
    member.isActiveMember = false;
    member.balanceKnown = false;
    return member;
}

namespace {

// The local day a membership ends on; none when the text is no date.
std::optional<QDate> endDay(const QString& endAt) {
    // Converted to local time before taking the day, so a UTC time late in the day can land on the
    // next local day, which is the day shown and compared.
    const QDateTime end = QDateTime::fromString(endAt.trimmed(), Qt::ISODateWithMs);
    if (!end.isValid()) {
        return std::nullopt;
    }
    return end.toLocalTime().date();
}

}  // namespace

QString Member::expiryDate() const {
    const std::optional<QDate> day = endDay(mallMemberEndAt);
    // Falls back to the trimmed text when it cannot be read as a date.
    return day ? day->toString(QStringLiteral("yyyy-MM-dd")) : mallMemberEndAt.trimmed();
}

bool Member::levelExpired(const QDateTime& now) const {
    if (mallMemberLevelName.isEmpty()) {
        return false;
    }
    const std::optional<QDate> day = endDay(mallMemberEndAt);
    // Only days before today's local date count, so a membership ending today is not yet expired;
    // unreadable end text never expires.
    return day && *day < now.toLocalTime().date();
}

QString Member::levelLabel(const QDateTime& now) const {
    if (mallMemberLevelName.isEmpty()) {
        return {};
    }
    return levelExpired(now) ? QStringLiteral("%1（已过期）").arg(mallMemberLevelName)
                             : mallMemberLevelName;
}

bool Member::_inferActiveMember(qint64 levelId, const QString& endAt, const QDateTime& now) {
    // Without a positive level id or any end text the member is inactive.
    if (levelId <= 0 || endAt.isEmpty()) {
        return false;
    }
    // Date alone, or date and time with "T" or a space; no zone means local time.
    const QDateTime end = QDateTime::fromString(endAt.trimmed(), Qt::ISODateWithMs);
    if (!end.isValid()) {
        return false;
    }
    // Compared with the start of today, so an end at any time today is still active, while one
    // late yesterday is not.
    const QDateTime midnight = now.toLocalTime().date().startOfDay();
    return end >= midnight;
}

QString Member::displayName() const {
    if (!realName.isEmpty()) {
        return realName;
    }
    // Real name first, then nickname, then phone.
    return nickname.isEmpty() ? phone : nickname;
}
