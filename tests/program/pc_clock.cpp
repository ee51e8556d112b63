// The standard library's time() replaced for the whole test program: this
// definition is linked ahead of the C library's, so the program's call finds
// it, exactly as a preloaded fake clock would be found. Only the seconds
// count is replaced; time zones and calendar conversion stay the library's.
#include "pc_clock.h"

#include <atomic>

namespace {

constexpr long long kRealClock = -1;
std::atomic<long long> fixedAt{kRealClock};

}  // namespace

void testsupport::setPcClock(std::optional<time_t> at) {
    fixedAt = at ? static_cast<long long>(*at) : kRealClock;
}

extern "C" time_t time(time_t* out) noexcept {
    time_t now;
    if (const long long at = fixedAt; at != kRealClock) {
        now = static_cast<time_t>(at);
    } else {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        now = ts.tv_sec;
    }
    if (out != nullptr) {
        *out = now;
    }
    return now;
}
