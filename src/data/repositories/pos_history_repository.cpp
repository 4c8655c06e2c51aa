/*
 * Builds the order-history requests and sends them through the ApiClient. `orders` turns a day
 * range, search text and page into one list request and reads each object item into a
 * PosHistoryPage. `reprint` posts to a per-order path under an idempotency key. A badly typed
 * record surfaces as ApiException, like any other failure.
 */
#include "data/repositories/pos_history_repository.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/api_list.h"
#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

namespace {

const QString kOrders = QStringLiteral("/api/merchant/mall/v1/mall_orders");

std::string dayText(QDate day) {
    return day.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

}  // namespace

QCoro::Task<PosHistoryPage> PosHistoryRepository::orders(QDate first, QDate last,
                                                         QString searchKey, int page) {
    nlohmann::json query = nlohmann::json::object();
    // The search key is trimmed and always sent, including when it is empty.
    query["search_key"] = searchKey.trimmed().toStdString();
    query["begin_at"] = dayText(first);
    query["end_at"] = dayText(last);
    query["page"] = page;
    query["per"] = kPerPage;
    const ApiList list = co_await _api.getList(kOrders, std::move(query));
    PosHistoryPage result;
    result.total = list.total;
    try {
        for (const nlohmann::json& entry : list.items) {
            // Non-object items are skipped without failing the page, so `orders` can hold fewer
            // entries than the service counted in `total`.
            if (entry.is_object()) {
                result.orders << PosHistoryOrder::fromJson(entry);
            }
        }
    } catch (const JsonFormatError& error) {
        // Any field-type error in one record fails the whole page, keeping the reader's message.
        throw ApiException(error.message());
    }
    co_return result;
}

QCoro::Task<> PosHistoryRepository::reprint(qint64 orderId, QByteArray key) {
    QCoro::Task<nlohmann::json> call = _api.postOnce(
        kOrders + QStringLiteral("/%1/print_order_page").arg(orderId), nullptr, std::move(key));
    const nlohmann::json data = co_await std::move(call);
    // Nothing is read from the answer, but one that is neither an object nor absent is not
    // the service confirming the print.
    if (!data.is_null() && !data.is_object()) {
        throw ApiException(QStringLiteral("补打返回异常"));
    }
}
