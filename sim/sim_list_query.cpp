/*
 * Reads the query values that the back-office lists share: paging numbers, a day range from two
 * local dates, a trimmed text value, and a LIKE pattern built from search text. Each malformed
 * value is refused by throwing an unprocessable error.
 */
#include "sim_list_query.h"

#include "sim_api_error.h"
#include "sim_clock.h"
#include "sim_request.h"

#include <algorithm>
#include <optional>

namespace sim {

namespace {

constexpr const char* kBadPage = "页码应为正整数";
constexpr const char* kBadPer = "每页条数应为正整数";

SimDay readDay(const SimRequest& request, const std::string& key, const char* which) {
    // A missing key is passed on as empty text, so it goes through the same check as a malformed
    // one.
    const std::optional<SimDay> day = SimClock::localDay(request.query(key).value_or(""));
    if (!day) {
        throw SimApiError::unprocessable(std::string(which) +
                                         "格式有误，应为 2025-03-07 这样的年-月-日");
    }
    return *day;
}

}  // namespace

SimPage SimListQuery::page(const SimRequest& request, std::int64_t maxPer) {
    SimPage page;
    page.page = request.queryInteger("page", 1, kBadPage);
    page.per = request.queryInteger("per", 20, kBadPer);
    if (page.page < 1) {
        throw SimApiError::unprocessable(kBadPage);
    }
    if (page.page > kMaxPage) {
        throw SimApiError::unprocessable("页码过大");
    }
    if (page.per < 1) {
        throw SimApiError::unprocessable(kBadPer);
    }
    // The clamp comes after the checks, so per=500 with maxPer 100 is served as 100 rows rather
    // than refused.
    page.per = std::min(page.per, maxPer);
    return page;
}

SimDayRange SimListQuery::days(const SimRequest& request, const std::string& firstKey,
                               const std::string& lastKey) {
    const SimDay first = readDay(request, firstKey, "开始日期");
    const SimDay last = readDay(request, lastKey, "结束日期");
    // The range runs from the start of the first day to the end of the last, so the same key value
    // for both covers exactly that one day.
    return {first.startMs, last.endMs};
}

std::string SimListQuery::trimmed(const SimRequest& request, const std::string& key) {
    std::string text = request.query(key).value_or("");
    constexpr const char* kSpace = " \t\r\n";
    text.erase(0, text.find_first_not_of(kSpace));
    // For all-white-space text, the first erase clears everything; find_last_not_of then gives
    // npos, npos + 1 wraps to 0, and erase(0) leaves the string empty.
    text.erase(text.find_last_not_of(kSpace) + 1);
    return text;
}

std::string SimListQuery::containing(std::string_view text) {
    std::string pattern = "%";
    for (char c : text) {
        // Each wildcard or backslash gets a backslash in front, so "5%_off" becomes "%5\%\_off%".
        if (c == '%' || c == '_' || c == '\\') {
            pattern.push_back('\\');
        }
        pattern.push_back(c);
    }
    pattern.push_back('%');
    return pattern;
}

}  // namespace sim
