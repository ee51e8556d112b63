// The update region of a window as the platform keeps it: the parts of the
// client area marked for repainting and not yet painted, in client
// coordinates. Read between two dispatches, it shows exactly what a handler
// invalidated.
#pragma once

#include <QRegion>

#include "win16.h"
#include "window.h"

namespace testsupport {

inline QRegion updateRegion(HWND hwnd) {
    platform::detail::Window* w = platform::detail::findWindow(hwnd);
    return w ? w->update : QRegion();
}

}  // namespace testsupport
