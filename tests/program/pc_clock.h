// The computer's calendar clock as the program reads it with time(): a test
// may stop it at an instant of its choosing; otherwise it is the real clock.
// Together with TZ this makes "a Sunday morning" happen on any day the tests
// run, through the program's own time(), tzset() and localtime().
#pragma once

#include <ctime>
#include <optional>

namespace testsupport {

// Seconds since 1970-01-01 00:00 UTC that time() gives from now on; none
// for the real clock again.
void setPcClock(std::optional<time_t> at);

}  // namespace testsupport
