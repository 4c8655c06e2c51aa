#pragma once

#include <cstdint>
#include <string>

namespace sim {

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
