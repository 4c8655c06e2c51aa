#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

// Milliseconds since the epoch, as a part of the simulator reads them. Wall-clock time by
// default (SimClock::nowMs); a test gives its own to move time on without sleeping.
using SimTimeSource = std::function<std::int64_t()>;

// Wall-clock readings in the forms the data file keeps.
class SimClock {
public:
    static std::int64_t nowMs();
    // Local time "YYYY-MM-DD HH:MM:SS", `days` from now.
    static std::string localDateTime(int days = 0);
    // Local date "YYYY-MM-DD" of today.
    static std::string today();
};

}  // namespace sim
