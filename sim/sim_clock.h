#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// Milliseconds since the epoch, as a part of the simulator reads them. Wall-clock time by
// default (SimClock::nowMs); a test gives its own to move time on without sleeping.
using SimTimeSource = std::function<std::int64_t()>;

// One local calendar day as milliseconds since the epoch: [startMs, endMs).
struct SimDay {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
};

// Wall-clock readings in the forms the data file keeps.
class SimClock {
public:
    static std::int64_t nowMs();
    // Local time "YYYY-MM-DD HH:MM:SS", `days` from now.
    static std::string localDateTime(int days = 0);
    // Local time "YYYY-MM-DD HH:MM:SS" of a reading of nowMs().
    static std::string localDateTimeAt(std::int64_t ms);
    // Local date "YYYY-MM-DD" of today.
    static std::string today();
    // The local day a text "YYYY-MM-DD" names; none unless it is exactly that form and a real
    // date (not 2025-02-30). A day is not always 24 hours long where clocks change.
    static std::optional<SimDay> localDay(std::string_view date);
};

}  // namespace sim
