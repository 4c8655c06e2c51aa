#include "features/members/phone_owner_note.h"

#include "core/theme/app_theme.h"
#include "data/repositories/member_repository.h"

#include <QPointer>

#include <algorithm>

namespace {

constexpr int kPhoneDigits = 11;

// A free function, so that nothing of a lambda's captures is needed once the call is under way.
QCoro::Task<std::vector<Member>> searchMembers(ApiClient& api, QString query) {
    MemberRepository repository(api);
    QCoro::Task<std::vector<Member>> call = repository.search(std::move(query));
    co_return co_await std::move(call);
}

}  // namespace

PhoneOwnerNote::MemberLookup PhoneOwnerNote::searchIn(ApiClient& api) {
    return [&api](QString phone) { return searchMembers(api, std::move(phone)); };
}

PhoneOwnerNote::PhoneOwnerNote(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("rechargePhoneOwner"));
    setTextFormat(Qt::PlainText);  // a member's name is the customer's text
    setWordWrap(true);
    hide();
}

void PhoneOwnerNote::lookUp(const QString& phone) {
    _lookUp(phone.trimmed());
}

QCoro::Task<> PhoneOwnerNote::_lookUp(QString phone) {
    // Taken before anything is awaited: a later number makes this answer about nobody.
    const LatestLoad::Ticket ticket = _loads.begin(this);
    const bool whole = phone.size() == kPhoneDigits &&
                       std::all_of(phone.begin(), phone.end(), [](QChar c) { return c.isDigit(); });
    if (!whole || !_lookup) {
        clear();
        hide();
        co_return;
    }
    _say(QStringLiteral("正在查询这个号码…"), AppTheme::mutedText);
    const MemberLookup lookup = _lookup;
    const QPointer<PhoneOwnerNote> alive(this);
    ++_pending;
    QCoro::Task<std::vector<Member>> call = lookup(phone);
    const LatestLoad::Loaded<std::vector<Member>> found = co_await LatestLoad::read(call);
    if (!alive) {
        co_return;
    }
    --_pending;
    if (!ticket.take()) {
        co_return;
    }
    if (!found.value) {
        // Only a note: the recharge goes to the number either way.
        _say(QStringLiteral("没能查到这个号码是否已是会员，仍可充值"), AppTheme::mutedText);
        co_return;
    }
    // A search by phone also finds numbers that merely contain it.
    const auto owner = std::find_if(found.value->begin(), found.value->end(),
                                    [&](const Member& member) { return member.phone == phone; });
    if (owner == found.value->end()) {
        _say(QStringLiteral("新顾客"), AppTheme::brand);
        co_return;
    }
    QString line = owner->displayName();
    if (owner->isMallMember && owner->balanceKnown) {
        line += QStringLiteral(" · 余额 %1").arg(owner->availableBalance.display());
    }
    _say(line, AppTheme::text);
}

void PhoneOwnerNote::_say(const QString& text, QRgb color) {
    setText(text);
    setStyleSheet(QStringLiteral("font-size: 13px; color: %1; background: transparent;")
                      .arg(AppTheme::css(color)));
    show();
}
