// Message boxes and the beep. Private to platform/.
#pragma once

namespace platform::detail {

// The service's state, owned by the window system.
struct MessageBoxState {
    long beeps = 0;  // how often MessageBeep was called
};

}  // namespace platform::detail
