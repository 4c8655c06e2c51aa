#pragma once

#include "data/models/member.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;

// The cart's member: "未关联会员" with a button to pick one, or the member's name, balance
// and level with a button to detach them.
class CartMemberRow : public QWidget {
    Q_OBJECT
public:
    explicit CartMemberRow(QWidget* parent = nullptr);

    static QString balanceLabel(const Member& member);
    static QString memberDetail(const Member& member);

    // `locked`: the service is working on the cart, the member cannot change now.
    void setMember(const std::optional<Member>& member, bool locked);

    QLabel* memberName() const { return _memberName; }
    QLabel* memberBalance() const { return _memberBalance; }
    QLabel* memberDetailLabel() const { return _memberDetailLabel; }
    QPushButton* pickButton() const { return _pickButton; }
    QPushButton* detachButton() const { return _detachButton; }
    QPushButton* rechargeButton() const { return _rechargeButton; }

signals:
    void pickRequested();
    void detachRequested();
    void rechargeRequested();

private:
    QStackedWidget* _states = nullptr;
    QWidget* _noMember = nullptr;
    QWidget* _withMember = nullptr;
    QLabel* _memberName = nullptr;
    QLabel* _memberBalance = nullptr;
    QLabel* _memberDetailLabel = nullptr;
    QPushButton* _pickButton = nullptr;
    QPushButton* _detachButton = nullptr;
    QPushButton* _rechargeButton = nullptr;
};
