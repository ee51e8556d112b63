// decode_time over any text the Clock dialog's time edit can hold. The
// dialog reads the edit into 80 characters with GetWindowText (at most 79
// and the NUL); here the buffer is on the heap, exactly that size, so that a
// byte read or written past it shows, and the bytes after the text hold
// leftovers that decode_time must leave alone.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "app/x10.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t kBuffer = 80;
    std::unique_ptr<char[]> text(new char[kBuffer]);
    std::memset(text.get(), 0xA5, kBuffer);
    size_t n = size < kBuffer - 1 ? size : kBuffer - 1;
    std::memcpy(text.get(), data, n);
    text[n] = '\0';
    const size_t len = std::strlen(text.get());  // the edit's text ends at its first NUL
    char before[kBuffer];
    std::memcpy(before, text.get(), kBuffer);

    int16_t hours = 0x5A5A;
    int16_t minutes = 0x5A5A;
    int result = decode_time(text.get(), &hours, &minutes);

    FUZZ_CHECK(result == 0 || result == 1);
    if (result == 1) {
        FUZZ_CHECK(hours >= 0 && hours <= 23);
        FUZZ_CHECK(minutes >= 0 && minutes <= 59);
        // What was decoded is the time without its colon: 3 or 4 characters.
        size_t now = std::strlen(text.get());
        FUZZ_CHECK(now == 3 || now == 4);
    }
    // The text changes in place and only gets shorter (the colon taken
    // out); nothing after its NUL is touched.
    FUZZ_CHECK(std::strlen(text.get()) <= len);
    FUZZ_CHECK(std::memcmp(text.get() + len + 1, before + len + 1, kBuffer - len - 1) == 0);
    return 0;
}
