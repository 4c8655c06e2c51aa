/*
 * Lists the member features for the function menu: member card, then recharge. Each entry has a
 * key, a Chinese label, the order-create permission and an action that starts its flow with
 * default poller options.
 */
#include "features/members/member_features.h"

#include "core/permission/permissions.h"
#include "features/members/member_flows.h"
#include "state/app_scope.h"

FeatureEntries memberFeatures() {
    return {
        {QStringLiteral("member_card"), QStringLiteral("办会员卡"),
         QString::fromLatin1(permissions::kOrderCreate),
         [](QWidget* context, AppScope& scope) { runMemberCardFlow(context, scope); }},
        {QStringLiteral("recharge"), QStringLiteral("余额充值"),
         QString::fromLatin1(permissions::kOrderCreate),
         [](QWidget* context, AppScope& scope) { runRechargeFlow(context, scope); }},
    };
}
