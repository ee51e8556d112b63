// The system colours (and the Qt palette made from them) and the system
// metrics. Private to platform/.
#pragma once

#include <QColor>
#include <array>

#include "win16.h"

namespace platform::detail {

// The service's state, owned by the window system.
struct ColorState {
    std::array<COLORREF, COLOR_BTNTEXT + 1> colors;
    int menuHeight = 0;  // SM_CYMENU, measured once
    ColorState();
};

QColor sysColor(int index);
QColor toQColor(COLORREF c);
void applyPalette();  // the application palette from the system colours

}  // namespace platform::detail
