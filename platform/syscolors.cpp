// The system colours, the application palette made from them, and the
// system metrics.
#include "syscolors.h"

#include <QApplication>
#include <QMenuBar>
#include <QPalette>
#include <QScreen>
#include <QStyle>

#include "system.h"
#include "window.h"

namespace platform::detail {

namespace {

// A Windows-3.0-like palette.
constexpr std::array<COLORREF, COLOR_BTNTEXT + 1> kDefaultColors = {
    RGB(192, 192, 192),  // COLOR_SCROLLBAR
    RGB(192, 192, 192),  // COLOR_BACKGROUND
    RGB(0, 0, 128),      // COLOR_ACTIVECAPTION
    RGB(255, 255, 255),  // COLOR_INACTIVECAPTION
    RGB(255, 255, 255),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(192, 192, 192),  // COLOR_ACTIVEBORDER
    RGB(192, 192, 192),  // COLOR_INACTIVEBORDER
    RGB(255, 255, 232),  // COLOR_APPWORKSPACE
    RGB(0, 0, 128),      // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(192, 192, 192),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
};

// The reference points into state that `WindowSystem::reset()` and `shutdown()` replace, so fetch
// it anew for each use and never keep it across either call.
std::array<COLORREF, COLOR_BTNTEXT + 1>& colors() {
    return windowSystem().colors().colors;
}

}  // namespace

ColorState::ColorState() : colors(kDefaultColors) {}

// A COLORREF holds red in its lowest byte and blue in its third, the reverse of Qt's packed order,
// so the channels are passed one by one. Handing over the raw number would swap red and blue.
QColor toQColor(COLORREF c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

int sysColorOfBrush(const void* brush) {
    auto v = reinterpret_cast<uintptr_t>(brush);
    // The offset of one keeps colour 0 apart from a null brush. COLOR_WINDOW is 5, so its brush is
    // 6 and comes back as 5; null and real object pointers fall outside 1 to 19 and give -1.
    return v >= 1 && v <= COLOR_BTNTEXT + 1 ? static_cast<int>(v) - 1 : -1;
}

QColor sysColor(int index) {
    return toQColor(GetSysColor(index));
}

// Without an application nothing is lost: the colours stay in the table, and `ensureInit()` calls
// this again once there is one.
void applyPalette() {
    if (qApp == nullptr) {
        return;
    }
    // Starting from the current palette keeps the roles that are not set below.
    QPalette pal = QApplication::palette();
    auto set = [&pal](QPalette::ColorRole role, int index) {
        // Both groups get the same colour, so a window looks the same when it loses activation.
        // The Disabled group is left to the lines further down.
        pal.setColor(QPalette::Active, role, sysColor(index));
        pal.setColor(QPalette::Inactive, role, sysColor(index));
    };
    set(QPalette::Window, COLOR_WINDOW);
    set(QPalette::WindowText, COLOR_WINDOWTEXT);
    set(QPalette::Base, COLOR_WINDOW);
    set(QPalette::Text, COLOR_WINDOWTEXT);
    set(QPalette::Button, COLOR_BTNFACE);
    set(QPalette::ButtonText, COLOR_BTNTEXT);
    set(QPalette::Highlight, COLOR_HIGHLIGHT);
    set(QPalette::HighlightedText, COLOR_HIGHLIGHTTEXT);
    set(QPalette::Dark, COLOR_BTNSHADOW);
    set(QPalette::Mid, COLOR_BTNSHADOW);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        pal.setColor(QPalette::Disabled, role, sysColor(COLOR_GRAYTEXT));
    }
    pal.setColor(QPalette::Disabled, QPalette::Window, sysColor(COLOR_WINDOW));
    pal.setColor(QPalette::Disabled, QPalette::Base, sysColor(COLOR_WINDOW));
    pal.setColor(QPalette::Disabled, QPalette::Button, sysColor(COLOR_BTNFACE));
    QApplication::setPalette(pal);
}

}  // namespace platform::detail

using namespace platform::detail;

// ---------------------------------------------------------------------------
// Colours and metrics

DWORD GetSysColor(int index) {
    // A bad index gives 0, which is also black, so a caller can't tell the two apart.
    if (index < 0 || index > COLOR_BTNTEXT) {
        return 0;
    }
    return colors()[static_cast<size_t>(index)];
}

// Works in three steps: store all the colours, rebuild the palette once, then tell the windows. A
// WM_SYSCOLORCHANGE handler that calls GetSysColor or paints therefore sees the complete new set.
void SetSysColors(int count, const int* indices, const COLORREF* values) {
    if (count <= 0 || indices == nullptr || values == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        // An index out of range is skipped by itself; the other pairs of the call still take
        // effect.
        if (indices[i] >= 0 && indices[i] <= COLOR_BTNTEXT) {
            // Only the three colour bytes are kept: 0x020000FF is stored as 0x000000FF, plain red.
            colors()[static_cast<size_t>(indices[i])] = values[i] & 0x00FFFFFF;
        }
    }
    applyPalette();
    for (HWND h : allWindows()) {
        // SendMessage runs the program's own code, which may destroy windows still to come, so
        // each handle is looked up just before its turn.
        Window* w = findWindow(h);
        if (w != nullptr && w->kind != WindowKind::Control) {
            SendMessage(h, WM_SYSCOLORCHANGE, 0, 0);
        }
    }
}

// Works before the application exists too: the metrics that come from Qt then fall back to fixed
// values, such as a 640 by 480 screen.
int GetSystemMetrics(int index) {
    QStyle* style = qApp ? QApplication::style() : nullptr;
    switch (index) {
        case SM_CXSCREEN:
        case SM_CYSCREEN: {
            QScreen* screen = qApp ? QGuiApplication::primaryScreen() : nullptr;
            if (screen == nullptr) {
                return index == SM_CXSCREEN ? 640 : 480;
            }
            QRect g = screen->geometry();
            return index == SM_CXSCREEN ? g.width() : g.height();
        }
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
            return style ? style->pixelMetric(QStyle::PM_ScrollBarExtent) : 16;
        case SM_CYCAPTION:
            return style ? style->pixelMetric(QStyle::PM_TitleBarHeight) : 20;
        case SM_CXBORDER:
        case SM_CYBORDER:
            return 1;
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        case SM_CYMENU: {
            // A reference, so the measured height lands in the shared state. Zero means not yet
            // measured, and a reset brings it back to zero. The fallback of 20 is not stored, so a
            // call made before the application exists doesn't prevent a later measurement.
            int& height = windowSystem().colors().menuHeight;
            if (height == 0 && qApp != nullptr) {
                QMenuBar bar;
                // The bar is never shown; it needs an entry so that its size hint reflects the
                // height of a line of menu text.
                bar.addAction(QStringLiteral("&File"));
                height = bar.sizeHint().height();
            }
            return height > 0 ? height : 20;
        }
        default:
            return 0;
    }
}
