#include "cp290_clock.h"

#include <array>
#include <ctime>
#include <utility>

namespace cp290sim {

namespace {

constexpr std::array<const char*, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

uint8_t rotateDays(uint8_t weekdays, long days) {
    const unsigned shift = static_cast<unsigned>(days % 7);
    const unsigned week = weekdays & 0x7Fu;
    const unsigned rotated = ((week << shift) | (week >> (7 - shift))) & 0x7Fu;
    return static_cast<uint8_t>((weekdays & 0x80u) | rotated);
}

}  // namespace

ClockTime hostLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_wday counts from Sunday = 0; the bitmap starts at Monday.
    return ClockTime{local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                     static_cast<uint8_t>(1u << ((local.tm_wday + 6) % 7))};
}

std::string weekdayNames(uint8_t weekdays) {
    std::string names;
    for (size_t bit = 0; bit < kDayNames.size(); bit++) {
        if (weekdays & (1u << bit)) {
            if (!names.empty()) {
                names += '+';
            }
            names += kDayNames[bit];
        }
    }
    return names.empty() ? "no day" : names;
}

InterfaceClock::InterfaceClock(ClockTime start, SteadyNow now)
    : now_(std::move(now)), base_(start), baseAt_(now_()) {}

void InterfaceClock::set(int hours, int minutes, uint8_t weekdays) {
    base_ = ClockTime{hours, minutes, 0, weekdays};
    baseAt_ = now_();
}

ClockTime InterfaceClock::read() const {
    using namespace std::chrono;
    const long elapsed = static_cast<long>(duration_cast<seconds>(now_() - baseAt_).count());
    // The computer may set hours or minutes out of range; count from them as
    // they are, so the clock still reads back what was set until it moves on.
    const long start = (static_cast<long>(base_.hours) * 60 + base_.minutes) * 60 + base_.seconds;
    const long total = start + (elapsed > 0 ? elapsed : 0);
    if (elapsed <= 0) {
        return base_;
    }
    const long days = total / 86400;
    const long ofDay = total % 86400;
    return ClockTime{static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60),
                     static_cast<int>(ofDay % 60), rotateDays(base_.weekdays, days)};
}

}  // namespace cp290sim
