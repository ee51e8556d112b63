// What the window manager is told about a dialog's frame on X11, beyond what
// Qt writes itself. Private to platform/.
#pragma once

#include <QWidget>
#include <cstdint>

#include "win16.h"

namespace platform::detail {

// The Motif hints of a dialog window of that style: _MOTIF_WM_HINTS, five
// 32-bit words (flags, functions, decorations, input mode, status).
struct MotifHints {
    uint32_t flags = 0;
    uint32_t functions = 0;
    uint32_t decorations = 0;
    uint32_t inputMode = 0;
    uint32_t status = 0;
};

// A dialog draws its own frame and caption, so the window manager is asked
// for no decoration. With a caption it can be moved (by the caption); with a
// system menu (WS_SYSMENU) it can also be closed. It is never resized,
// minimised or maximised. A dialog without a caption offers the window
// manager nothing to do with it.
MotifHints dialogMotifHints(DWORD style);

// Writes the dialog's Motif hints on its native window when the program runs
// on X11 (elsewhere it does nothing). Qt writes its own hints when it makes
// the native window, so this is called after that and before the window is
// mapped.
void applyDialogFrameHints(QWidget* dialog, DWORD style);

}  // namespace platform::detail
