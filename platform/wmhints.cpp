// The Motif hints of dialog windows, written on X11 with xcb: Qt's own hints
// for a frameless window offer every function, resizing included, which a
// dialog's modal frame does not allow.
#include "wmhints.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

namespace platform::detail {

namespace {

// The Motif window manager's hint bits.
constexpr uint32_t kHintsFunctions = 1U << 0;
constexpr uint32_t kHintsDecorations = 1U << 1;
constexpr uint32_t kFunctionMove = 1U << 2;
constexpr uint32_t kFunctionClose = 1U << 5;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (reply == nullptr) {
        return XCB_ATOM_NONE;
    }
    xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

MotifHints dialogMotifHints(DWORD style) {
    MotifHints h;
    h.flags = kHintsFunctions | kHintsDecorations;
    if ((style & WS_CAPTION) == WS_CAPTION) {
        h.functions = kFunctionMove;
        if ((style & WS_SYSMENU) != 0) {
            h.functions |= kFunctionClose;
        }
    }
    return h;
}

void applyDialogFrameHints(QWidget* dialog, DWORD style) {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || dialog == nullptr || !dialog->isWindow()) {
        return;
    }
    xcb_connection_t* c = x11->connection();
    if (c == nullptr) {
        return;
    }
    xcb_atom_t atom = internAtom(c, "_MOTIF_WM_HINTS");
    if (atom == XCB_ATOM_NONE) {
        return;
    }
    MotifHints h = dialogMotifHints(style);
    const uint32_t words[] = {h.flags, h.functions, h.decorations, h.inputMode, h.status};
    auto window = static_cast<xcb_window_t>(dialog->winId());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom, atom, 32, 5, words);
    xcb_flush(c);
}

}  // namespace platform::detail
