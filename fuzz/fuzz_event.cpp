// The event report decoder, as monitor mode runs it: the session starts in
// monitor mode and every later byte of the line is a report, or part of one,
// or noise (program_driver.h).
#include <cstddef>
#include <cstdint>

#include "program_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    driver::run(data, size, driver::Start::Monitor);
    return 0;
}
