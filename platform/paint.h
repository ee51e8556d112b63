// Painting: device contexts, the backing image and update region of each
// window, and the window scroll bars' state on screen. Private to platform/.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <memory>

#include "handles.h"
#include "win16.h"

namespace platform::detail {

struct Window;

// A painter a device context keeps open from one TextOut to the next, so
// that the many lines of a paint share one. Its device is an image of its
// own over the backing's pixels, which it holds on to: the backing is free
// for the painters of other calls meanwhile, and the pixels stay while the
// painter does, even if the window goes first. Whoever paints on a backing
// with a painter of its own ends the ones kept on it first (endKeptPainters),
// lest the pixels, shared, be copied; a backing replaced by a new image
// (a new size or pixel ratio) is seen by its pixels' address at the next
// TextOut.
struct KeptPainter {
    QImage pixels;  // shares the backing's pixels
    QImage view;    // over those pixels
    std::unique_ptr<QPainter> painter;
    void end() {  // the painter before its device, the device before the pixels
        painter.reset();
        view = QImage();
        pixels = QImage();
    }
};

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
    KeptPainter kept;
};

// The service's state, owned by the window system.
struct PaintState {
    HandleTable<DeviceContext> dcs;
};

DeviceContext* findDC(HDC hdc);
QImage* dcTarget(const DeviceContext& dc);          // null when it draws nowhere
void dcDrawn(const DeviceContext& dc, QRect area);  // shows what was drawn
// The context's kept painter on its target, clipped to the update region
// in a paint context, made anew when the backing's pixels are no longer
// those it shares; null when the context draws nowhere.
QPainter* keptPainter(DeviceContext& dc);
// Ends the painters kept on the window's backing.
void endKeptPainters(HWND hwnd);

// The pixel ratio of the screen the window is on: how many pixels of the
// screen one pixel of the program is, along each side.
qreal screenRatio(const Window& w);
// Makes the backing the given size, in the program's pixels, at the
// screen's pixel ratio; what is not kept is to be painted.
void resizeBacking(Window& w, QSize size);
// A whole number of the backing's pixels for each of the program's, or 0 when
// the ratio is fractional (1.5: a pixel of the program is not a block of the
// backing's).
int wholeRatio(const QImage& backing);
// An image over the backing's own pixels at a ratio of 1, to work on them
// pixel by pixel; the backing must not be painted on meanwhile.
QImage pixelView(QImage& backing);
void invalidateRegion(Window& w, const QRegion& region, bool erase);
QColor brushColor(HBRUSH brush);
void showScrollBars(Window& w);  // brings the Qt bars to the stored state

}  // namespace platform::detail
