#pragma once

#include "data/models/pos_history_order.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <QCoro/QCoroTask>

class ApiClient;

// The shop's past orders and their reprint. Every call throws ApiException, also for an
// answer that cannot be read.
class PosHistoryRepository {
public:
    static constexpr int kPerPage = 20;

    explicit PosHistoryRepository(ApiClient& api) : _api(api) {}

    QCoro::Task<PosHistoryPage> orders(QDate first, QDate last, QString searchKey, int page);
    // Asks the service to print the order's receipt again, under `key` (a fresh one when
    // empty): asked again under the same key after a lost answer, it prints once.
    QCoro::Task<> reprint(qint64 orderId, QByteArray key = {});

private:
    ApiClient& _api;
};
