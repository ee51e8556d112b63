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
// The brushes a program names are the system colours, (HBRUSH)(COLOR_x + 1):
// the colour index of such a brush, or -1 for any other object.
int sysColorOfBrush(const void* brush);
QColor toQColor(COLORREF c);
void applyPalette();  // the application palette from the system colours

}  // namespace platform::detail
