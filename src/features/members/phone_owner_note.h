#pragma once

#include "data/models/member.h"
#include "features/common/async_kit.h"

class ApiClient;

#include <QLabel>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <vector>

// Under a new customer's phone field: whose number it is ("李娜 · 余额 ¥30.00") or "新顾客",
// once all eleven digits are in, before any money is taken. Only a note: the sale goes to the
// number whatever it says, and a failed lookup says so without holding anything up.
class PhoneOwnerNote : public QLabel {
    Q_OBJECT
public:
    // The members the service finds for a number.
    using MemberLookup = std::function<QCoro::Task<std::vector<Member>>(QString)>;

    explicit PhoneOwnerNote(QWidget* parent = nullptr);

    // The member search the member sheet runs, over `api`.
    static MemberLookup searchIn(ApiClient& api);

    // Without one, nothing is looked up.
    void setLookup(MemberLookup lookup) { _lookup = std::move(lookup); }
    // Hidden until `phone` is whole; the latest number's answer is the one shown.
    void lookUp(const QString& phone);
    // Lookups sent and not answered yet, the dropped ones included.
    int pendingLookups() const { return _pending; }

private:
    QCoro::Task<> _lookUp(QString phone);
    void _say(const QString& text, QRgb color);

    MemberLookup _lookup;
    LatestLoad _loads;
    int _pending = 0;
};
