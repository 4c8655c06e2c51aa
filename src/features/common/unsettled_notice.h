#pragma once

#include "features/common/sheet_widget.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class QLabel;
class QPushButton;

struct UnsettledNoticeOptions {
    QString title;
    // What the counter says about the unknown outcome, as it says it elsewhere.
    QString text;
    // Asks the service again: true once the answer says how the intent ended.
    std::function<QCoro::Task<bool>()> recheck;
    // Opens the payment records over the window.
    std::function<void(QWidget*)> openRecords;
};

// How an unsettled notice ended.
enum class UnsettledEnd {
    settled,    // "再查一次" learned how it ended
    toRecords,  // "去收款记录核对": the cashier checks it there
    closed,     // the overlay went away (a sign-out)
};

// Holds the counter on a money call whose outcome is unknown: its only ways on are asking the
// service again ("再查一次") and checking the payment records ("去收款记录核对"), so no other
// request can go out meanwhile. It cannot be dismissed from outside.
class UnsettledNotice : public SheetWidget {
    Q_OBJECT
public:
    explicit UnsettledNotice(UnsettledNoticeOptions options, QWidget* parent = nullptr);

    bool isChecking() const { return _checking; }
    QPushButton* recheckButton() const { return _recheck; }
    QPushButton* recordsButton() const { return _records; }

    QCoro::Task<> recheck();

private:
    void _render();

    UnsettledNoticeOptions _options;
    QPushButton* _recheck;
    QPushButton* _records;
    bool _checking = false;
};

QCoro::Task<UnsettledEnd> showUnsettledNotice(QWidget* context, UnsettledNoticeOptions options);
