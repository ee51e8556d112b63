// The interface link's readers, as the program runs them: the clock request
// of start-up and every exchange the user starts, over whatever the serial
// line brings, cut short or followed by more (program_driver.h).
#include <cstddef>
#include <cstdint>

#include "program_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    driver::run(data, size, driver::Start::Normal);
    return 0;
}
