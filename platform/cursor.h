// The cursor, the mouse capture and the key state of the message being
// handled. Private to platform/.
#pragma once

#include <Qt>
#include <map>
#include <string>

#include "handles.h"
#include "queue.h"
#include "win16.h"

namespace platform::detail {

struct CursorObject {
    Qt::CursorShape shape;
    std::string name;
};

// The service's state, owned by the window system. It takes back the
// cursor it showed over the application when it goes.
struct CursorState {
    HandleTable<CursorObject> cursors;
    std::map<int, HCURSOR> system;  // by IDC_ number
    HCURSOR current = nullptr;
    bool overrideActive = false;
    HWND capture = nullptr;
    KeySnapshot keys;

    CursorState() = default;
    CursorState(const CursorState&) = delete;
    CursorState& operator=(const CursorState&) = delete;
    ~CursorState();
};

HCURSOR systemCursor(LPCSTR name);  // IDC_ARROW, IDC_WAIT, IDC_IBEAM
Qt::CursorShape cursorShape(HCURSOR cursor);
std::string cursorLabel(HCURSOR cursor);
HWND captureWindow();
void setCurrentKeys(const KeySnapshot& keys);
const KeySnapshot& currentKeys();

}  // namespace platform::detail
