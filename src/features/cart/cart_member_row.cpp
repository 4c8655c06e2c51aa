/*
 * Builds the cart's member panel: a rounded, tinted box with a person icon and a two-page
 * QStackedWidget. One page has the no-member text and the pick button. The other has the name,
 * balance, a detail line, and the recharge and detach buttons. setMember chooses the page and
 * fills it in, and the buttons only emit signals for the pane to act on. balanceLabel and
 * memberDetail are static, so their texts can be built from a Member without a row.
 */
#include "features/cart/cart_member_row.h"

#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "features/cart/cart_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace cartstyle;

CartMemberRow::CartMemberRow(QWidget* parent) : QWidget(parent) {
    auto* outerLayout = new QVBoxLayout(this);
    outerLayout->setContentsMargins(kSide, 10, kSide, 6);
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("memberPanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    // The #memberPanel selector keeps the rounded background on the panel only; it does not
    // cascade into the labels and buttons inside. WA_StyledBackground above is what lets this
    // plain QWidget paint that background.
    panel->setStyleSheet(QStringLiteral("QWidget#memberPanel { background: %1; border-radius: 10px; }")
                             .arg(AppTheme::css(AppTheme::memberPanel)));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(10);
    auto* icon = plainLabel();
    icon->setPixmap(icons::pixmap(QStringLiteral("person"), 22, AppTheme::color(AppTheme::success)));
    row->addWidget(icon, 0, Qt::AlignVCenter);

    _states = new QStackedWidget;
    _noMember = new QWidget;
    auto* none = new QHBoxLayout(_noMember);
    none->setContentsMargins(0, 0, 0, 0);
    none->addWidget(label(QStringLiteral("未关联会员"), QStringLiteral("noMemberText"),
                          mutedStyle(14)));
    none->addStretch(1);
    _pickButton = button(QStringLiteral("选择"), QStringLiteral("pickMemberButton"),
                         QStringLiteral("text"));
    // CartPane binds F2 to this same button, and presses it only while the button is visible and
    // enabled.
    _pickButton->setToolTip(QStringLiteral("选择会员 (F2)"));
    _pickButton->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;")
                                   .arg(AppTheme::css(AppTheme::brand)));
    connect(_pickButton, &QPushButton::clicked, this, &CartMemberRow::pickRequested);
    none->addWidget(_pickButton);

    _withMember = new QWidget;
    auto* with = new QHBoxLayout(_withMember);
    with->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    _memberName = label(QString(), QStringLiteral("memberName"),
                        QStringLiteral("font-size: 14px; font-weight: 700; color: %1;")
                            .arg(AppTheme::css(AppTheme::text)));
    _memberName->setMinimumWidth(20);
    _memberBalance = label(QString(), QStringLiteral("memberBalance"), mutedStyle(12));
    // Only the name has a stretch, so the balance always keeps its full text and the name is the
    // part that gets elided.
    first->addWidget(_memberName, 1);
    first->addWidget(_memberBalance);
    _memberDetailLabel = label(QString(), QStringLiteral("memberDetail"), mutedStyle(12));
    // Level, last day and points wrap in a narrow pane instead of losing the date's end.
    _memberDetailLabel->setWordWrap(true);
    texts->addLayout(first);
    texts->addWidget(_memberDetailLabel);
    with->addLayout(texts, 1);
    _rechargeButton = button(QStringLiteral("充值"), QStringLiteral("rechargeMemberButton"),
                             QStringLiteral("text"));
    connect(_rechargeButton, &QPushButton::clicked, this, &CartMemberRow::rechargeRequested);
    with->addWidget(_rechargeButton);
    _detachButton = button(QStringLiteral("取消"), QStringLiteral("detachMemberButton"),
                           QStringLiteral("text"));
    connect(_detachButton, &QPushButton::clicked, this, &CartMemberRow::detachRequested);
    with->addWidget(_detachButton);

    _states->addWidget(_noMember);
    _states->addWidget(_withMember);
    row->addWidget(_states, 1);
    outerLayout->addWidget(panel);
}

// Checks three cases in order. A non-mall member gets the not-available text. A known balance gets
// the formatted available balance. Anything else gets the reading text.
QString CartMemberRow::balanceLabel(const Member& member) {
    if (!member.isMallMember) {
        return QStringLiteral("余额不可用");
    }
    if (member.balanceKnown) {
        return QStringLiteral("余额 %1").arg(member.availableBalance.display());
    }
    return QStringLiteral("余额读取中…");
}

// Joins only the parts that are present, with " · " between them. For example, a level name, an
// end date and 120 points give three parts. A member with none of them gives an empty string, and
// setMember then hides the line. Points of 0 or below are left out.
QString CartMemberRow::memberDetail(const Member& member) {
    QStringList parts;
    if (!member.mallMemberLevelName.isEmpty()) {
        parts << member.levelLabel();
    }
    if (!member.mallMemberEndAt.isEmpty()) {
        parts << QStringLiteral("到 %1").arg(member.expiryDate());
    }
    if (member.memberPoint > 0) {
        parts << QStringLiteral("积分 %1").arg(member.memberPoint);
    }
    return parts.join(QStringLiteral(" · "));
}

// The three buttons are enabled or disabled before the early return. A lock therefore also
// disables the pick button on the no-member page.
void CartMemberRow::setMember(const std::optional<Member>& member, bool locked) {
    _pickButton->setEnabled(!locked);
    _detachButton->setEnabled(!locked);
    _rechargeButton->setEnabled(!locked);
    if (!member) {
        _states->setCurrentWidget(_noMember);
        _pickButton->setVisible(true);
        return;
    }
    _states->setCurrentWidget(_withMember);
    // The pick button is hidden while a member is shown, so the pane's F2 shortcut (which checks
    // visibility) cannot open the picker then.
    _pickButton->setVisible(false);
    const QString name = member->displayName();
    setPlainToolTip(_memberName, name);
    // The name is elided to the label's width, but never to less than 60 px, which covers a label
    // that has not been laid out yet. The full name is in the tooltip.
    _memberName->setText(_memberName->fontMetrics().elidedText(
        name, Qt::ElideRight, std::max(60, _memberName->width())));
    _memberBalance->setText(balanceLabel(*member));
    // The balance is green and bold only for a mall member whose known balance is above zero. A
    // zero, unknown or unavailable balance stays muted.
    const bool positive = member->isMallMember && member->balanceKnown &&
                          member->availableBalance > Money(0);
    restyle(_memberBalance,
            amountStyle(positive ? AppTheme::success : AppTheme::mutedText, 12, positive));
    const QString detail = memberDetail(*member);
    _memberDetailLabel->setText(detail);
    _memberDetailLabel->setVisible(!detail.isEmpty());
    // An ended level is why member prices stopped: it stands out from the grey details.
    restyle(_memberDetailLabel, member->levelExpired()
                                    ? QStringLiteral("font-size: 12px; color: %1;")
                                          .arg(AppTheme::css(AppTheme::warning))
                                    : mutedStyle(12));
}
