// The last error together with its text, for the platform's own errors,
// whose text names the file or directory they concern. Private to platform/.
#pragma once

#include <string>

#include "win16.h"

namespace platform::detail {

// Sets the calling thread's last error; FormatMessage gives `text` for it
// while it stays the last error.
void setLastError(DWORD error, std::string text);

}  // namespace platform::detail
