/*
 * Loads the shop's mall categories and products, turning each list answer into records through one
 * shared reader that maps format errors to ApiException.
 */
#include "data/repositories/catalog_repository.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/json_reader.h"

namespace {

// Elements that are not objects are skipped; a record that cannot be read fails the call.
template <typename Record>
std::vector<Record> readRecords(const ApiList& list) {
    std::vector<Record> out;
    out.reserve(list.items.size());
    // A JsonFormatError from any record is rethrown as ApiException with the same message, so
    // callers catch one error type; records read before the failure are discarded.
    try {
        for (const auto& item : list.items) {
            if (item.is_object()) {
                out.push_back(Record::fromJson(item));
            }
        }
    } catch (const JsonFormatError& error) {
        throw ApiException(error.message());
    }
    return out;
}

}  // namespace

QCoro::Task<std::vector<MallCategory>> CatalogRepository::categories() {
    const ApiList list =
        co_await _api.getList(QStringLiteral("/api/merchant/mall/v1/mall_categories"));
    co_return readRecords<MallCategory>(list);
}

QCoro::Task<std::vector<MallProduct>> CatalogRepository::products() {
    nlohmann::json query = nlohmann::json::object();
    // Only page 1 with kProductsPerPage entries is asked for; products beyond the first 200 never
    // reach the terminal.
    query["page"] = 1;
    query["per"] = kProductsPerPage;
    const ApiList list =
        co_await _api.getList(QStringLiteral("/api/merchant/mall/v1/mall_products"),
                              std::move(query), nullptr, AnswerSize::Catalogue);
    co_return readRecords<MallProduct>(list);
}
