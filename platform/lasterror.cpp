// The last error of a thread, and the system's text for an error number.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "text.h"
#include "win16.h"

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}

DWORD FormatMessage(DWORD flags, const void* /*source*/, DWORD messageId, DWORD /*languageId*/,
                    LPSTR buffer, DWORD size, void* /*arguments*/) {
    if ((flags & ~FORMAT_MESSAGE_IGNORE_INSERTS) != FORMAT_MESSAGE_FROM_SYSTEM ||
        buffer == nullptr || size == 0) {
        SetLastError(EINVAL);
        return 0;
    }
    // strerror_r in its GNU form: the text may be in buf or a static string.
    char scratch[256];
    const char* text = strerror_r(static_cast<int>(messageId), scratch, sizeof scratch);
    int n = platform::detail::copyOut(text, buffer,
                                      static_cast<int>(std::min<DWORD>(size, 0x7FFFFFFF)));
    return static_cast<DWORD>(n);
}
