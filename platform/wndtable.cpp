// The table of windows: records found by handle, in creation order, and the
// tag that maps a Qt widget to the window it belongs to.
#include "wndtable.h"

#include <QVariant>
#include <QWidget>

#include "system.h"

namespace platform::detail {

namespace {

WindowState& ws() {
    return windowSystem().windows();
}

const char* const kHwndProperty = "win16.hwnd";

}  // namespace

Window* findWindow(HWND hwnd) {
    return ws().windows.find(hwnd);
}

HWND hwndOfWidget(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        QVariant v = w->property(kHwndProperty);
        if (v.isValid()) {
            HWND h = makeHandle<HWND>(static_cast<uint16_t>(v.toUInt()));
            return findWindow(h) ? h : nullptr;
        }
        if (w->isWindow()) {
            break;
        }
    }
    return nullptr;
}

Window* topLevelOf(Window* w) {
    if (w != nullptr && w->kind == WindowKind::Control) {
        return findWindow(w->parent);
    }
    return w;
}

std::vector<HWND> allWindows() {
    std::vector<HWND> out;
    for (uint16_t v : ws().windows.values()) {
        out.push_back(makeHandle<HWND>(v));
    }
    return out;
}

HWND registerWindow(std::unique_ptr<Window> w) {
    Window* raw = w.get();
    HWND h = makeHandle<HWND>(ws().windows.add(std::move(w)));
    if (h != nullptr) {
        raw->handle = h;  // else the record is gone already
    }
    return h;
}

// Tags a widget with the window it belongs to (used to map Qt events).
void tagWidget(QWidget* widget, HWND hwnd) {
    widget->setProperty(kHwndProperty, static_cast<unsigned>(handleValue(hwnd)));
}

void untagWidget(QWidget* widget) {
    widget->setProperty(kHwndProperty, QVariant());
}

std::unique_ptr<Window> takeWindow(HWND hwnd) {
    return ws().windows.take(hwnd);
}

}  // namespace platform::detail
