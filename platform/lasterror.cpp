// The last error of a thread, and the system's text for an error number.
#include "lasterror.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "inifile.h"
#include "text.h"

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;
thread_local std::string lastText;  // the text of lastError, when the platform gave one

}  // namespace

namespace platform::detail {

void setLastError(DWORD error, std::string text) {
    lastError = error;
    lastText = std::move(text);
}

}  // namespace platform::detail

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
    lastText.clear();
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
    std::string own;
    const char* text;
    if (messageId == lastError && !lastText.empty()) {
        text = lastText.c_str();
    } else if (messageId >= static_cast<DWORD>(platform::ini::kLocked)) {
        // One of the platform's own, with nothing to name.
        own = platform::ini::describe({static_cast<int>(messageId), {}});
        text = own.c_str();
    } else {
        text = strerror_r(static_cast<int>(messageId), scratch, sizeof scratch);
    }
    int n = platform::detail::copyOut(text, buffer,
                                      static_cast<int>(std::min<DWORD>(size, 0x7FFFFFFF)));
    return static_cast<DWORD>(n);
}
