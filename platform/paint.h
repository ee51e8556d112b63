// Painting: device contexts, the backing image and update region of each
// window, and the window scroll bars' state on screen. Private to platform/.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QSize>

#include "handles.h"
#include "win16.h"

namespace platform::detail {

struct Window;

// A device context: where it draws (a window's backing image, or nowhere
// for the screen) and the drawing state selected into it.
struct DeviceContext {
    HWND hwnd = nullptr;
    bool paint = false;  // from BeginPaint: clipped to the update region
    QRegion clip;
    HFONT font = nullptr;
    HBRUSH brush = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
};

// The service's state, owned by the window system.
struct PaintState {
    HandleTable<DeviceContext> dcs;
};

DeviceContext* findDC(HDC hdc);
QImage* dcTarget(const DeviceContext& dc);          // null when it draws nowhere
void dcDrawn(const DeviceContext& dc, QRect area);  // shows what was drawn

void resizeBacking(Window& w, QSize size);
void invalidateRegion(Window& w, const QRegion& region, bool erase);
QColor brushColor(HBRUSH brush);
void showScrollBars(Window& w);  // brings the Qt bars to the stored state

}  // namespace platform::detail
