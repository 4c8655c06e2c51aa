/*
 * Searches the shop's members and fetches one by id on the same path, converting JSON format
 * errors into ApiException so callers handle one exception type.
 */
#include "data/repositories/member_repository.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/json_reader.h"

namespace {

const QString kMembersPath = QStringLiteral("/api/merchant/mall/v1/user_weixins");

}  // namespace

QCoro::Task<std::vector<Member>> MemberRepository::search(QString query) {
    const QString trimmed = query.trimmed();
    // A blank or whitespace-only query returns an empty list without calling the service.
    if (trimmed.isEmpty()) {
        co_return std::vector<Member>();
    }
    nlohmann::json params = nlohmann::json::object();
    params["search_key"] = trimmed.toStdString();
    // Only the first page of kSearchPageSize results is asked for.
    params["page"] = 1;
    params["per"] = kSearchPageSize;
    const ApiList list = co_await _api.getList(kMembersPath, std::move(params));
    std::vector<Member> members;
    members.reserve(list.items.size());
    try {
        for (const auto& item : list.items) {
            // Entries that are not objects are skipped instead of failing the search.
            if (item.is_object()) {
                members.push_back(Member::fromJson(item));
            }
        }
    } catch (const JsonFormatError& error) {
        throw ApiException(error.message());
    }
    co_return members;
}

QCoro::Task<Member> MemberRepository::fetch(qint64 id) {
    const nlohmann::json data =
        co_await _api.getData(kMembersPath + QLatin1Char('/') + QString::number(id));
    // A non-object answer fails with a fixed message before any field is read.
    if (!data.is_object()) {
        throw ApiException(QStringLiteral("会员信息返回异常"));
    }
    try {
        co_return Member::fromJson(data);
    } catch (const JsonFormatError& error) {
        throw ApiException(error.message());
    }
}
