#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

class SimRequest;

// One page of a back-office list: `per` rows from row `offset()`.
struct SimPage {
    std::int64_t page = 1;
    std::int64_t per = 20;
    std::int64_t offset() const { return (page - 1) * per; }
};

// Whole local days, the first to the last inclusive, as milliseconds since the epoch:
// [startMs, endMs). A first day after the last leaves the range empty.
struct SimDayRange {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
};

// The query values of the back-office lists (order history, payment records), read alike for
// each; a malformed one is refused with 422 and a Chinese message.
class SimListQuery {
public:
    static constexpr std::int64_t kMaxPer = 100;
    // Past this the offset would leave 64 bits; no shop has that many pages.
    static constexpr std::int64_t kMaxPage = 1000000;

    // `page` from 1 (default 1) and `per` (default 20); a larger `per` is cut to `maxPer`, a
    // page past kMaxPage refused, both before any arithmetic.
    static SimPage page(const SimRequest& request, std::int64_t maxPer = kMaxPer);

    // Both days are required, each "YYYY-MM-DD" and a real date.
    static SimDayRange days(const SimRequest& request, const std::string& firstKey,
                            const std::string& lastKey);

    // The value with surrounding white space removed; empty when missing.
    static std::string trimmed(const SimRequest& request, const std::string& key);

    // A LIKE pattern, used with ESCAPE '\', that finds `text` anywhere in a value; the % and _
    // the operator typed are matched as themselves.
    static std::string containing(std::string_view text);
};

}  // namespace sim
