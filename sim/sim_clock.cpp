/*
 * Turns wall-clock time into the local text forms "YYYY-MM-DD HH:MM:SS" and "YYYY-MM-DD", and
 * turns a date text back into the millisecond span of that local day. Every text goes through
 * format, which converts with the platform's thread-safe localtime variant. localDay parses the
 * digits by hand and lets mktime find the local midnights, so a day's length follows local clock
 * changes.
 */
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
    // The zeroed 32-byte buffer holds the longest pattern used here, 19 characters plus its
    // terminator.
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
    // Moves by whole 86400-second steps, not calendar days, so across a clock change the hour of
    // the result can differ from now by one.
    const std::time_t now = std::time(nullptr) + static_cast<std::time_t>(days) * 24 * 3600;
    return format(now, "%Y-%m-%d %H:%M:%S");
}

std::string SimClock::localDateTimeAt(std::int64_t ms) {
    // Floor division, so a reading before the epoch still names its own second.
    const std::int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    return format(static_cast<std::time_t>(seconds), "%Y-%m-%d %H:%M:%S");
}

std::string SimClock::today() {
    return format(std::time(nullptr), "%Y-%m-%d");
}

std::optional<SimDay> SimClock::localDay(std::string_view date) {
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') {
        return std::nullopt;
    }
    int parts[3] = {};
    const std::size_t starts[3] = {0, 5, 8};
    const std::size_t lengths[3] = {4, 2, 2};
    for (int i = 0; i < 3; ++i) {
        for (std::size_t k = 0; k < lengths[i]; ++k) {
            const char c = date[starts[i] + k];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            parts[i] = parts[i] * 10 + (c - '0');
        }
    }
    const auto midnight = [&](int dayOffset) -> std::optional<std::int64_t> {
        std::tm local{};
        local.tm_year = parts[0] - 1900;
        local.tm_mon = parts[1] - 1;
        local.tm_mday = parts[2] + dayOffset;
        local.tm_isdst = -1;
        const std::time_t when = std::mktime(&local);
        if (when == static_cast<std::time_t>(-1)) {
            return std::nullopt;
        }
        // mktime normalises 2025-02-30 to 2025-03-02; only a date that stays put is real.
        if (dayOffset == 0 && (local.tm_year != parts[0] - 1900 || local.tm_mon != parts[1] - 1 ||
                               local.tm_mday != parts[2])) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(when) * 1000;
    };
    const std::optional<std::int64_t> start = midnight(0);
    // The end is the next date's midnight, not start plus 24 hours. Offset 1 on 2025-01-31
    // normalises to 2025-02-01, which is why only offset 0 is checked for staying put.
    const std::optional<std::int64_t> end = start ? midnight(1) : std::nullopt;
    if (!start || !end) {
        return std::nullopt;
    }
    return SimDay{*start, *end};
}

}  // namespace sim
