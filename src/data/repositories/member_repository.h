#pragma once

#include "data/models/member.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <vector>

class ApiClient;

// Looks members up on the service. Throws ApiException, also when a record has a field
// of the wrong type.
class MemberRepository {
public:
    // Only the first page is ever asked for; the cashier narrows the query instead.
    static constexpr int kSearchPageSize = 20;

    explicit MemberRepository(ApiClient& api) : _api(api) {}

    // By phone, nickname or name; an empty query (after trimming) asks nothing.
    QCoro::Task<std::vector<Member>> search(QString query);
    QCoro::Task<Member> fetch(qint64 id);

private:
    ApiClient& _api;
};
