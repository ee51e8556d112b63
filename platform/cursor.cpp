// The cursor, the mouse capture and the key state of the current message.
#include "cursor.h"

#include <QApplication>
#include <QCursor>
#include <QWidget>

#include "resource.h"
#include "system.h"
#include "window.h"

namespace platform::detail {

namespace {

CursorState& cs() {
    return windowSystem().cursor();
}

}  // namespace

HCURSOR systemCursor(LPCSTR name) {
    if (!IS_INTRESOURCE(name)) {
        return nullptr;
    }
    int id = resourceNumber(name);
    auto found = cs().system.find(id);
    if (found != cs().system.end()) {
        return found->second;
    }
    Qt::CursorShape shape;
    std::string label;
    if (id == resourceNumber(IDC_ARROW)) {
        shape = Qt::ArrowCursor;
        label = "arrow";
    } else if (id == resourceNumber(IDC_WAIT)) {
        shape = Qt::WaitCursor;
        label = "wait";
    } else if (id == resourceNumber(IDC_IBEAM)) {
        shape = Qt::IBeamCursor;
        label = "ibeam";
    } else {
        return nullptr;
    }
    auto h = makeHandle<HCURSOR>(
        cs().cursors.add(std::make_unique<CursorObject>(CursorObject{shape, label})));
    if (h != nullptr) {
        cs().system[id] = h;
    }
    return h;
}

Qt::CursorShape cursorShape(HCURSOR cursor) {
    const CursorObject* c = cs().cursors.find(cursor);
    return c ? c->shape : Qt::ArrowCursor;
}

std::string cursorLabel(HCURSOR cursor) {
    const CursorObject* c = cs().cursors.find(cursor);
    return c ? c->name : std::string();
}

HWND captureWindow() {
    return findWindow(cs().capture) ? cs().capture : nullptr;
}

void setCurrentKeys(const KeySnapshot& keys) {
    cs().keys = keys;
}

const KeySnapshot& currentKeys() {
    return cs().keys;
}

CursorState::~CursorState() {
    if (overrideActive && qApp != nullptr) {
        QApplication::restoreOverrideCursor();
    }
}

}  // namespace platform::detail

using namespace platform::detail;

HCURSOR SetCursor(HCURSOR cursor) {
    CursorState& s = cs();
    HCURSOR previous = GetCursor();
    if (cursor != nullptr && s.cursors.find(cursor) == nullptr) {
        return previous;
    }
    s.current = cursor;
    if (qApp == nullptr) {
        return previous;
    }
    // The arrow is what the program's windows show anyway; any other cursor
    // is shown over all of them at once until the next SetCursor.
    bool plain = cursor != nullptr && cursorShape(cursor) == Qt::ArrowCursor;
    if (plain) {
        if (s.overrideActive) {
            QApplication::restoreOverrideCursor();
            s.overrideActive = false;
        }
        return previous;
    }
    QCursor shape(cursor == nullptr ? Qt::BlankCursor : cursorShape(cursor));
    if (s.overrideActive) {
        QApplication::changeOverrideCursor(shape);
    } else {
        QApplication::setOverrideCursor(shape);
        s.overrideActive = true;
    }
    return previous;
}

HCURSOR GetCursor() {
    CursorState& s = cs();
    if (s.current != nullptr && s.cursors.find(s.current) != nullptr) {
        return s.current;
    }
    return s.overrideActive ? nullptr : systemCursor(IDC_ARROW);
}

HWND SetCapture(HWND hwnd) {
    HWND previous = captureWindow();
    if (findWindow(hwnd) == nullptr) {
        return previous;
    }
    cs().capture = hwnd;
    // An open menu would hold on to the mouse: it closes, as menus do when
    // another window takes the capture.
    if (qApp != nullptr) {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
    }
    return previous;
}

void ReleaseCapture() {
    cs().capture = nullptr;
}

HWND GetCapture() {
    return captureWindow();
}

int16_t GetKeyState(int virtKey) {
    if (virtKey <= 0 || virtKey >= 256) {
        return 0;
    }
    // Windows answers 0xFF80 for a key that is down: negative as a 16-bit value.
    return cs().keys.down[static_cast<size_t>(virtKey)] ? static_cast<int16_t>(0xFF80) : 0;
}
