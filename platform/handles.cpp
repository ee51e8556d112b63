// The pool of 16-bit handle values shared by every kind of handle.
#include "handles.h"

#include "system.h"

namespace platform::detail {

namespace {

// Values below this stay free: small integers are brushes of system colours
// ((HBRUSH)(COLOR_WINDOW + 1)) and resource numbers.
constexpr uint16_t kFirstHandle = 0x0400;
constexpr size_t kPoolSize = 0x10000 - kFirstHandle;

}  // namespace

HandlePool::HandlePool() : next(kFirstHandle) {}

uint16_t allocateHandle() {
    HandlePool& pool = windowSystem().handles();
    if (pool.live.size() >= kPoolSize) {
        return 0;
    }
    // Some value is free: the loop ends at the first one after the last
    // value given out.
    for (;;) {
        uint16_t v = pool.next;
        pool.next = pool.next == 0xFFFF ? kFirstHandle : static_cast<uint16_t>(pool.next + 1);
        if (pool.live.insert(v).second) {
            return v;
        }
    }
}

void releaseHandle(uint16_t value) {
    windowSystem().handles().live.erase(value);
}

}  // namespace platform::detail
