#include "sim_clock.h"

#include <chrono>
#include <ctime>

namespace sim {

namespace {

std::string format(std::time_t when, const char* pattern) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    char text[32] = {};
    std::strftime(text, sizeof text, pattern, &local);
    return text;
}

}  // namespace

std::int64_t SimClock::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string SimClock::localDateTime(int days) {
    const std::time_t now = std::time(nullptr) + static_cast<std::time_t>(days) * 24 * 3600;
    return format(now, "%Y-%m-%d %H:%M:%S");
}

std::string SimClock::today() {
    return format(std::time(nullptr), "%Y-%m-%d");
}

}  // namespace sim
