// The pool of 16-bit handle values shared by every kind of handle.
#include <unordered_set>

#include "internal.h"

namespace platform::detail {

namespace {

// Values below this stay free: small integers are brushes of system colours
// ((HBRUSH)(COLOR_WINDOW + 1)) and resource numbers.
constexpr uint16_t kFirstHandle = 0x0400;

std::unordered_set<uint16_t>& liveHandles() {
    static std::unordered_set<uint16_t> live;
    return live;
}

uint16_t nextHandle = kFirstHandle;

}  // namespace

uint16_t allocateHandle() {
    auto& live = liveHandles();
    // The pool has far more values than a program keeps alive; the loop ends
    // at the first free one after the last value given out.
    for (;;) {
        uint16_t v = nextHandle;
        nextHandle = nextHandle == 0xFFFF ? kFirstHandle : static_cast<uint16_t>(nextHandle + 1);
        if (live.insert(v).second) {
            return v;
        }
    }
}

void releaseHandle(uint16_t value) {
    liveHandles().erase(value);
}

}  // namespace platform::detail
