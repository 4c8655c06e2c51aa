/*
 * Tests Member::fromJson and the views derived from a Member. fromJson takes the current time as
 * an argument, so the active flag it infers when the service leaves it out can be checked against
 * a fixed clock. The cases cover defaults for missing keys, text fields that accept any value,
 * fields whose wrong type throws JsonFormatError, the balance rules tied to is_mall_member,
 * active-flag inference from the level id and end time, and the display name, expiry date, level
 * label and placeholder members.
 */
#include "data/models/member.h"
#include "core/api/json_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QDate>
#include <QDateTime>
#include <QTime>

using nlohmann::json;

namespace {

// A fixed local clock at mid-morning; the inference and expiry cases below are written relative to
// this day.
const QDateTime kNow(QDate(2025, 3, 7), QTime(10, 30));

TEST(Member, ReadsEveryField) {
    const json data = {{"id", 501},
                       {"nickname", "小王"},
                       {"real_name", "王小明"},
                       {"phone", "13800000000"},
                       {"avatar_url", "https://img.example/a.png"},
                       {"mall_member_level_name", "金卡"},
                       {"member_point", 320},
                       {"mall_member_end_at", "2026-01-01 00:00:00"},
                       {"mall_member_level_id", 3},
                       {"available_balance", "88.50"},
                       {"is_mall_member", true}};
    // No is_active_member key, so the flag is inferred: level id 3 with an end date after this day
    // makes it true.
    const Member member = Member::fromJson(data, kNow);
    EXPECT_EQ(member.id, 501);
    EXPECT_EQ(member.nickname, QStringLiteral("小王"));
    EXPECT_EQ(member.realName, QStringLiteral("王小明"));
    EXPECT_EQ(member.phone, QStringLiteral("13800000000"));
    EXPECT_EQ(member.avatarUrl, QStringLiteral("https://img.example/a.png"));
    EXPECT_EQ(member.mallMemberLevelName, QStringLiteral("金卡"));
    EXPECT_EQ(member.memberPoint, 320);
    EXPECT_EQ(member.mallMemberEndAt, QStringLiteral("2026-01-01 00:00:00"));
    EXPECT_TRUE(member.isActiveMember);
    // The balance text "88.50" becomes 8850 fen.
    EXPECT_EQ(member.availableBalance, Money(8850));
    EXPECT_TRUE(member.isMallMember);
    EXPECT_TRUE(member.balanceKnown);
}

TEST(Member, MissingFieldsTakeDefaults) {
    // An empty object: every key is missing.
    const Member member = Member::fromJson(json::object(), kNow);
    EXPECT_EQ(member.id, 0);
    EXPECT_TRUE(member.nickname.isEmpty());
    EXPECT_TRUE(member.realName.isEmpty());
    EXPECT_TRUE(member.phone.isEmpty());
    EXPECT_TRUE(member.avatarUrl.isEmpty());
    EXPECT_TRUE(member.mallMemberLevelName.isEmpty());
    EXPECT_EQ(member.memberPoint, 0);
    EXPECT_TRUE(member.mallMemberEndAt.isEmpty());
    EXPECT_FALSE(member.isActiveMember);
    EXPECT_EQ(member.availableBalance, Money(0));
    // With no is_mall_member key the record still counts as a mall member, but the balance is not
    // treated as known.
    EXPECT_TRUE(member.isMallMember);
    EXPECT_FALSE(member.balanceKnown);
}

TEST(Member, TextFieldsTakeTheTextFormOfAnyValue) {
    // Numbers in text fields take their text form; the long integer phone keeps all its digits
    // with no exponent.
    const Member member =
        Member::fromJson({{"nickname", 12}, {"phone", 13800000000LL}, {"real_name", 1.5}}, kNow);
    EXPECT_EQ(member.nickname, QStringLiteral("12"));
    EXPECT_EQ(member.phone, QStringLiteral("13800000000"));
    EXPECT_EQ(member.realName, QStringLiteral("1.5"));
}

// Integer fields refuse text and fractions, the level id also refuses a boolean, and
// is_mall_member refuses text, numbers and objects.
TEST(Member, WrongTypesFailTheRecord) {
    const struct {
        const char* key;
        json value;
    } cases[] = {
        {"id", json("501")},
        {"id", json(5.5)},
        {"member_point", json("320")},
        {"member_point", json(1.5)},
        {"mall_member_level_id", json("3")},
        {"mall_member_level_id", json(true)},
        {"is_mall_member", json("true")},
        {"is_mall_member", json(1)},
        {"is_mall_member", json::object()},
    };
    for (const auto& [key, value] : cases) {
        // Each case is a one-key object, so the throw comes from that key alone; the message names
        // the key and the dumped value.
        EXPECT_THROW(Member::fromJson({{key, value}}, kNow), JsonFormatError)
            << key << " " << value.dump();
    }
    // The level id is checked even when the active flag is given.
    EXPECT_THROW(Member::fromJson({{"is_active_member", true}, {"mall_member_level_id", "3"}}),
                 JsonFormatError);
}

TEST(Member, BalanceOnlyForMallMembersAndKnownOnlyFromFullRecords) {
    const struct {
        const char* name;
        json data;
        qint64 balance;
        bool isMallMember;
        bool balanceKnown;
    } cases[] = {
        {"no flag: member, balance unknown", {{"available_balance", 50}}, 5000, true, false},
        {"flag true", {{"is_mall_member", true}, {"available_balance", 50}}, 5000, true, true},
        {"flag false zeroes the balance",
         {{"is_mall_member", false}, {"available_balance", 50}},
         0,
         false,
         true},
        {"flag null: member, but the key was sent",
         {{"is_mall_member", nullptr}, {"available_balance", "1.5"}},
         150,
         true,
         true},
        {"unreadable balance",
         {{"is_mall_member", true}, {"available_balance", "x"}},
         0,
         true,
         true},
    };
    for (const auto& [name, data, balance, isMallMember, balanceKnown] : cases) {
        const Member member = Member::fromJson(data, kNow);
        EXPECT_EQ(member.availableBalance, Money(balance)) << name;
        EXPECT_EQ(member.isMallMember, isMallMember) << name;
        EXPECT_EQ(member.balanceKnown, balanceKnown) << name;
    }
}

TEST(Member, ActiveFlagTakenWhenBooleanElseInferred) {
    const struct {
        const char* name;
        json data;
        bool active;
    } cases[] = {
        {"true as sent", {{"is_active_member", true}}, true},
        {"false as sent despite a running level",
         {{"is_active_member", false},
          {"mall_member_level_id", 3},
          {"mall_member_end_at", "2030-01-01"}},
         false},
        {"number inferred",
         {{"is_active_member", 1},
          {"mall_member_level_id", 3},
          {"mall_member_end_at", "2030-01-01"}},
         true},
        {"text inferred", {{"is_active_member", "true"}}, false},
        {"level 0 whatever the end",
         {{"mall_member_level_id", 0}, {"mall_member_end_at", "2030-01-01"}},
         false},
        {"no level", {{"mall_member_end_at", "2030-01-01"}}, false},
        {"no end date", {{"mall_member_level_id", 3}}, false},
    };
    for (const auto& [name, data, active] : cases) {
        EXPECT_EQ(Member::fromJson(data, kNow).isActiveMember, active) << name;
    }
}

// _inferActiveMember(level, end, now) is true only for a positive level and a readable end that is
// not before the start of now's local day. At the fixed clock an end at this day's 00:00:00 is
// active, while 23:59:59 the day before misses by one second. An invalid calendar day, a day-first
// format or plain text never reads, so it gives false.
TEST(Member, InferredActiveAroundLocalMidnight) {
    const struct {
        const char* end;
        QDateTime now;
        bool active;
    } cases[] = {
        {"2025-03-07 00:00:00", kNow, true},  // ends today at midnight
        {"2025-03-07", kNow, true},
        {"2025-03-07T00:00:00", kNow, true},
        {"2025-03-06 23:59:59", kNow, false},  // yesterday's last second
        {"2025-03-06T23:59:59.999", kNow, false},
        {"2025-03-06", kNow, false},
        {"2025-03-08 00:00:00", kNow, true},
        {"2025-03-07 00:00:00", QDateTime(QDate(2025, 3, 7), QTime(23, 59, 59)), true},
        {"2025-03-07 23:59:59", QDateTime(QDate(2025, 3, 8), QTime(0, 0)), false},
        {"2025-03-07 23:59:59", QDateTime(QDate(2025, 3, 7), QTime(0, 0)), true},
        {"not a date", kNow, false},
        {"2025-02-30", kNow, false},
        {"07/03/2025", kNow, false},
    };
    for (const auto& [end, now, active] : cases) {
        EXPECT_EQ(Member::_inferActiveMember(3, QString::fromLatin1(end), now), active)
            << end << " at " << now.toString(Qt::ISODate).toStdString();
    }
    // A level of zero or below, or an empty end, is never active, whatever the end date.
    EXPECT_FALSE(Member::_inferActiveMember(0, QStringLiteral("2030-01-01"), kNow));
    EXPECT_FALSE(Member::_inferActiveMember(-1, QStringLiteral("2030-01-01"), kNow));
    EXPECT_FALSE(Member::_inferActiveMember(3, QString(), kNow));
}

// An end written with a zone is compared as an instant, so the result does not depend on the
// machine's zone.
TEST(Member, ZonedEndTimesCompareAsInstants) {
    // Local midnight of the test day, written in UTC: ends exactly at midnight.
    const QDateTime midnight = kNow.date().startOfDay();
    // toString(Qt::ISODate) of a UTC time carries a "Z", so the text names an instant rather than
    // a local clock time.
    const QString utc = midnight.toUTC().toString(Qt::ISODate);
    EXPECT_TRUE(Member::_inferActiveMember(3, utc, kNow)) << utc.toStdString();
    const QString secondBefore = midnight.addSecs(-1).toUTC().toString(Qt::ISODate);
    EXPECT_FALSE(Member::_inferActiveMember(3, secondBefore, kNow)) << secondBefore.toStdString();
}

// The row under a member's name: the last day whole as a date, whatever time or zone the
// service wrote with it, and a level that has ended marked as such.
TEST(Member, LastDayAndAnEndedLevel) {
    // expiryDate gives the date part, or the raw text when it does not read. levelLabel appends
    // "（已过期）" only when that day is before the clock's day; a text that does not read, or an empty
    // one, leaves the level as it is, and an empty level stays empty.
    const struct {
        const char* level;
        const char* end;
        const char* date;
        const char* label;
    } cases[] = {
        {"金卡", "2025-03-07", "2025-03-07", "金卡"},  // its last day is today
        {"金卡", "2025-03-07 23:59:59", "2025-03-07", "金卡"},
        {"金卡", "2025-12-31T23:59:59.000", "2025-12-31", "金卡"},
        {"金卡", "2025-03-06 23:59:59", "2025-03-06", "金卡（已过期）"},
        {"金卡", "2024-01-31", "2024-01-31", "金卡（已过期）"},
        {"金卡", "not a date", "not a date", "金卡"},  // nothing to judge by
        {"金卡", "", "", "金卡"},
        {"", "2024-01-31", "2024-01-31", ""},  // no level, nothing ended
    };
    for (const auto& c : cases) {
        // A default Member with only the two fields under test set.
        Member member;
        member.mallMemberLevelName = QString::fromUtf8(c.level);
        member.mallMemberEndAt = QString::fromUtf8(c.end);
        EXPECT_EQ(member.expiryDate(), QString::fromUtf8(c.date)) << c.end;
        EXPECT_EQ(member.levelLabel(kNow), QString::fromUtf8(c.label)) << c.level << " " << c.end;
    }
    // Written in UTC, the day is the local one.
    Member zoned;
    zoned.mallMemberLevelName = QStringLiteral("金卡");
    // One second before local midnight of the test day, written in UTC: the expiry must come out
    // as the previous local day even when the UTC text names another date.
    zoned.mallMemberEndAt = kNow.date().startOfDay().addSecs(-1).toUTC().toString(Qt::ISODate);
    EXPECT_EQ(zoned.expiryDate(), kNow.date().addDays(-1).toString(Qt::ISODate));
    EXPECT_TRUE(zoned.levelExpired(kNow));
}

TEST(Member, DisplayName) {
    // displayName prefers the real name, then the nickname, then the phone, as each assignment
    // below shows.
    Member member;
    member.phone = QStringLiteral("13800000000");
    EXPECT_EQ(member.displayName(), QStringLiteral("13800000000"));
    member.nickname = QStringLiteral("小王");
    EXPECT_EQ(member.displayName(), QStringLiteral("小王"));
    member.realName = QStringLiteral("王小明");
    EXPECT_EQ(member.displayName(), QStringLiteral("王小明"));
}

TEST(Member, PlaceholderFromAHeldOrder) {
    // A placeholder carries only an id and a name; everything else is as for an empty record: a
    // mall member, not active, balance unknown.
    const Member named = Member::placeholder(77, QStringLiteral("李四"));
    EXPECT_EQ(named.id, 77);
    EXPECT_EQ(named.nickname, QStringLiteral("李四"));
    EXPECT_TRUE(named.realName.isEmpty());
    EXPECT_TRUE(named.phone.isEmpty());
    EXPECT_EQ(named.memberPoint, 0);
    EXPECT_EQ(named.availableBalance, Money(0));
    EXPECT_TRUE(named.isMallMember);
    EXPECT_FALSE(named.isActiveMember);
    EXPECT_FALSE(named.balanceKnown);
    // With no name the nickname becomes "会员#" followed by the id, and displayName shows it.
    EXPECT_EQ(Member::placeholder(77, QString()).nickname, QStringLiteral("会员#77"));
    EXPECT_EQ(Member::placeholder(77, QString()).displayName(), QStringLiteral("会员#77"));
}

}  // namespace
