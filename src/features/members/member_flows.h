#pragma once

#include "data/models/member.h"
#include "features/members/collection_poller.h"

#include <QCoro/QCoroTask>

#include <optional>

class AppScope;
class QWidget;

// After money changed a member's balance or card: reads the member again and, when the cart
// still holds that member (the cashier may have changed it meanwhile), attaches the fresh
// record. None when the read failed.
QCoro::Task<std::optional<Member>> rereadCartMember(AppScope& scope, qint64 memberId);

// "充值成功，当前余额 ¥12.30", or "充值成功" without a fresh record.
QString rechargeDoneText(const std::optional<Member>& fresh);

// The function menu's recharge and member card: for the cart's member, when the cashier says
// so, or for a new customer; then the cart's member is read again and the result told.
QCoro::Task<> runRechargeFlow(QWidget* context, AppScope& scope,
                              CollectionPollerOptions options = {});
QCoro::Task<> runMemberCardFlow(QWidget* context, AppScope& scope,
                                CollectionPollerOptions options = {});
