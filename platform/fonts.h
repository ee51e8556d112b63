// Fonts: the system font and the dialog base units, fonts the program
// creates, and their metrics. Private to platform/.
#pragma once

#include <QFont>
#include <QString>
#include <map>
#include <memory>
#include <utility>

#include "handles.h"
#include "win16.h"

namespace platform::detail {

struct FontObject {
    QFont font;
    BYTE family = FF_SWISS;
    bool stock = false;
};

// The service's state, owned by the window system.
struct FontState {
    HandleTable<FontObject> fonts;
    HFONT stock = nullptr;
    std::unique_ptr<FontObject> spareSystemFont;  // when the pool had no handle for it
    // Measured once per font: the pixel size for a cell height, the metrics.
    std::map<std::pair<QString, int>, int> pixelSizes;
    std::map<QString, TEXTMETRIC> metrics;
};

QFont systemFont();
HFONT systemFontHandle();
QFont fontOf(HFONT font);        // the system font for a handle that is none
void baseUnits(int* x, int* y);  // dialog base units from the system font

}  // namespace platform::detail
