// Painting: the backing image of each window, its update region, device
// contexts for painting and drawing, scrolling the client area, and the
// window scroll bars.
#include "paint.h"

#include <QGuiApplication>
#include <QPainter>
#include <QtMath>
#include <algorithm>

#include "fonts.h"
#include "frame.h"
#include "rect.h"
#include "syscolors.h"
#include "system.h"
#include "window.h"

namespace platform::detail {

namespace {

// Keeps an image of each frame window's client area, the region of it still to be painted, and the
// contexts that draw on it. Invalidation grows the region; UpdateWindow sends WM_PAINT, BeginPaint
// moves the region into a context's clip, and EndPaint passes that clip to the client widget to be
// shown. Regions and rectangles count the program's pixels, while the image may hold more per
// side. Code that touches the image with a painter of its own must end the kept painters first.
// Scroll bar calls change the stored state, then bring the bar widgets to it.
HandleTable<DeviceContext>& dcs() {
    return windowSystem().paint().dcs;
}

// Dialogs and controls give null here, so the calls built on this leave them alone.
Window* frameOf(HWND hwnd) {
    Window* w = findWindow(hwnd);
    return (w != nullptr && w->kind == WindowKind::Frame) ? w : nullptr;
}

// In the program's pixels, not the backing's. It is empty without a backing, so whatever is
// clipped to it vanishes.
QRect clientRect(const Window& w) {
    return w.backing.isNull() ? QRect() : QRect(QPoint(0, 0), w.backingSize);
}

// The table owns the context until EndPaint or ReleaseDC takes it out. The clip takes effect only
// in a paint context.
HDC newDC(HWND hwnd, bool paint, const QRegion& clip) {
    auto dc = std::make_unique<DeviceContext>();
    dc->hwnd = hwnd;
    dc->paint = paint;
    dc->clip = clip;
    dc->font = systemFontHandle();
    return makeHandle<HDC>(dcs().add(std::move(dc)));
}

// The bar is checked before it is used as an index, so SB_CTL gives null. The pointer leads into
// the Window itself.
ScrollState* scrollOf(HWND hwnd, int bar) {
    Window* w = frameOf(hwnd);
    if (w == nullptr || (bar != SB_HORZ && bar != SB_VERT) || !w->scroll[bar].present) {
        return nullptr;
    }
    return &w->scroll[bar];
}

}  // namespace

DeviceContext* findDC(HDC hdc) {
    return dcs().find(hdc);
}

// The window is looked up by handle each time, so a context that outlives its window gets null,
// not a stale image.
QImage* dcTarget(const DeviceContext& dc) {
    Window* w = frameOf(dc.hwnd);
    if (w == nullptr || w->backing.isNull()) {
        return nullptr;
    }
    return &w->backing;
}

void dcDrawn(const DeviceContext& dc, QRect area) {
    Window* w = frameOf(dc.hwnd);
    if (w != nullptr && w->client) {
        w->client->update(area);
    }
}

QPainter* keptPainter(DeviceContext& dc) {
    QImage* target = dcTarget(dc);
    KeptPainter& kept = dc.kept;
    if (target == nullptr) {
        kept.end();
        return nullptr;
    }
    // constBits reads the address without detaching the image. Since kept.pixels still holds the
    // old pixels, a new backing cannot turn up at the same address.
    if (kept.painter && target->constBits() == kept.pixels.constBits() &&
        target->size() == kept.view.size() && target->format() == kept.view.format() &&
        target->devicePixelRatio() == kept.view.devicePixelRatio()) {
        return kept.painter.get();
    }
    // These must end before bits() is called: their hold on the pixels would make it copy the
    // backing. For the same reason kept.pixels takes its share only afterwards.
    endKeptPainters(dc.hwnd);      // this one's and any other context's
    uchar* bits = target->bits();  // the backing's own, shared with no copy
    kept.pixels = *target;
    kept.view =
        QImage(bits, target->width(), target->height(), target->bytesPerLine(), target->format());
    // Resolution and ratio do not come with the raw pixels; without them text would be sized and
    // placed differently than on the backing.
    kept.view.setDotsPerMeterX(target->dotsPerMeterX());
    kept.view.setDotsPerMeterY(target->dotsPerMeterY());
    kept.view.setDevicePixelRatio(target->devicePixelRatio());
    kept.painter = std::make_unique<QPainter>(&kept.view);
    if (dc.paint) {
        kept.painter->setClipRegion(dc.clip);
    }
    return kept.painter.get();
}

// The contexts themselves stay valid; the next keptPainter call opens a new painter with the clip
// set again.
void endKeptPainters(HWND hwnd) {
    for (uint16_t v : dcs().values()) {
        DeviceContext* dc = dcs().find(makeHandle<HDC>(v));
        if (dc != nullptr && dc->hwnd == hwnd) {
            dc->kept.end();
        }
    }
}

QColor brushColor(HBRUSH brush) {
    int index = sysColorOfBrush(brush);
    return index >= 0 ? sysColor(index) : QColor(255, 255, 255);
}

qreal screenRatio(const Window& w) {
    if (w.client) {
        return w.client->devicePixelRatioF();
    }
    return qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
}

// A ratio of 2.0 gives 2; 1.5 rounds to 2, does not equal it, and gives 0.
int wholeRatio(const QImage& backing) {
    qreal ratio = backing.devicePixelRatio();
    int k = qRound(ratio);
    return k >= 1 && qFuzzyCompare(ratio, static_cast<qreal>(k)) ? k : 0;
}

// bits() detaches a shared backing first, so writes land in the backing alone. The view does not
// own the pixels: the backing must outlive it.
QImage pixelView(QImage& backing) {
    uchar* bits = backing.bits();
    return QImage(bits, backing.width(), backing.height(), backing.bytesPerLine(),
                  backing.format());
}

// Kept painters need not be ended here: they hold the old pixels, and keptPainter notices the new
// image.
void resizeBacking(Window& w, QSize size) {
    QImage old = w.backing;
    QSize oldSize = w.backingSize;
    qreal ratio = screenRatio(w);
    QColor background = brushColor(w.cls ? w.cls->background : nullptr);
    QImage image;
    if (size.width() > 0 && size.height() > 0) {
        // Every pixel of the screen under the client area has its own: the
        // program draws in its pixels, and text and icons come out at the
        // screen's.
        image =
            QImage(qCeil(size.width() * ratio), qCeil(size.height() * ratio), QImage::Format_RGB32);
        // Set before drawing, so that the old picture keeps its size in the program's pixels. A
        // client 101 wide at 1.5 gets 152 pixels, rounded up so that none is missing.
        image.setDevicePixelRatio(ratio);
        image.fill(background);
        if (!old.isNull()) {
            QPainter p(&image);
            p.drawImage(0, 0, old);
        }
    }
    w.backing = image;
    // Must be set before the clientRect calls below, which read it.
    w.backingSize = image.isNull() ? QSize(0, 0) : size;
    w.update &= QRegion(clientRect(w));
    UINT style = w.cls ? w.cls->style : 0;
    bool newRatio = !old.isNull() && old.devicePixelRatio() != ratio;
    bool redraw = old.isNull() || newRatio ||
                  ((style & CS_HREDRAW) != 0 && oldSize.width() != size.width()) ||
                  ((style & CS_VREDRAW) != 0 && oldSize.height() != size.height());
    if (redraw) {
        invalidateRegion(w, QRegion(clientRect(w)), true);
    } else {
        // Growing from 100x80 to 120x80 leaves just the strip of 20x80 at the right to paint;
        // shrinking leaves nothing.
        invalidateRegion(w, QRegion(clientRect(w)) - QRegion(QRect(QPoint(0, 0), oldSize)), true);
    }
    if (w.client) {
        w.client->update();
    }
}

// The erase flag covers the whole window and stays set until BeginPaint, even if later calls pass
// false. A region outside the client area changes nothing, the flag included.
void invalidateRegion(Window& w, const QRegion& region, bool erase) {
    QRegion r = region & QRegion(clientRect(w));
    if (r.isEmpty()) {
        return;
    }
    w.update |= r;
    if (erase) {
        w.erase = true;
    }
}

void showScrollBars(Window& w) {
    for (int bar : {SB_HORZ, SB_VERT}) {
        ScrollBarWidget* sb = w.bars[bar];
        if (sb == nullptr) {
            continue;
        }
        const ScrollState& s = w.scroll[bar];
        sb->showRange(s.min, s.max);
        sb->showPosition(s.pos);
    }
}

}  // namespace platform::detail

using namespace platform::detail;

// ---------------------------------------------------------------------------
// Update region

void InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    // A null handle means every frame window, each in full; the rectangle is ignored.
    if (hwnd == nullptr) {
        for (HWND h : allWindows()) {
            if (frameOf(h) != nullptr) {
                InvalidateRect(h, nullptr, erase);
            }
        }
        return;
    }
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return;
    }
    if (w->kind != WindowKind::Frame) {
        // Dialogs and controls are drawn by Qt.
        if (w->widget) {
            w->widget->update();
        }
        return;
    }
    QRegion region = rect ? QRegion(toQRect(*rect)) : QRegion(clientRect(*w));
    invalidateRegion(*w, region, erase != FALSE);
}

// The message is sent, not posted, so the painting is done on return. The region is left for
// BeginPaint to empty.
void UpdateWindow(HWND hwnd) {
    Window* w = frameOf(hwnd);
    if (w != nullptr && w->visible && !w->iconic && !w->update.isEmpty()) {
        SendMessage(hwnd, WM_PAINT, 0, 0);
    }
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    Window* w = findWindow(hwnd);
    if (w == nullptr || ps == nullptr) {
        if (ps != nullptr) {
            *ps = PAINTSTRUCT{};
        }
        return nullptr;
    }
    QRegion region = w->update & QRegion(clientRect(*w));
    bool erase = w->erase;
    // Emptied before the program draws, so that what it invalidates while painting is kept for the
    // next paint.
    w->update = QRegion();
    w->erase = false;
    HBRUSH background = w->cls ? w->cls->background : nullptr;
    if (erase && background != nullptr && !w->backing.isNull() && !region.isEmpty()) {
        endKeptPainters(hwnd);
        QPainter p(&w->backing);
        p.setClipRegion(region);
        p.fillRect(clientRect(*w), brushColor(background));
    }
    HDC hdc = newDC(hwnd, true, region);
    ps->hdc = hdc;
    // Tells the program to erase by itself, as the class has no brush to do it with.
    ps->fErase = (erase && background == nullptr) ? TRUE : FALSE;
    // The bounding box may be larger than the region; drawing is still clipped to the region.
    ps->rcPaint = toRECT(region.boundingRect());
    return hdc;
}

void EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (ps == nullptr) {
        return;
    }
    // Taking the context ends the handle's life; its kept painter goes with it when this function
    // returns.
    std::unique_ptr<DeviceContext> dc = dcs().take(ps->hdc);
    Window* w = frameOf(hwnd);
    if (dc && w != nullptr && w->client) {
        w->client->update(dc->clip);
    }
}

// A null window gives a context for the screen, which draws nowhere; an unknown one gives no
// context.
HDC GetDC(HWND hwnd) {
    if (hwnd != nullptr && findWindow(hwnd) == nullptr) {
        return nullptr;
    }
    return newDC(hwnd, false, QRegion());
}

int ReleaseDC(HWND /*hwnd*/, HDC hdc) {
    return dcs().take(hdc) ? 1 : 0;
}

void ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip) {
    Window* w = frameOf(hwnd);
    if (w == nullptr || w->backing.isNull() || (dx == 0 && dy == 0)) {
        return;
    }
    QRect area = scroll ? toQRect(*scroll) & clientRect(*w) : clientRect(*w);
    QRect limit = clip ? toQRect(*clip) & clientRect(*w) : clientRect(*w);
    endKeptPainters(hwnd);
    QRegion uncovered;
    if (int k = wholeRatio(w->backing); k > 0) {
        // The backing's pixels move, k of them for each of the program's.
        QImage view = pixelView(w->backing);
        QRect from(area.topLeft() * k, area.size() * k);
        QRect within(limit.topLeft() * k, limit.size() * k);
        // A copy, because source and destination overlap.
        QImage before = view.copy(from);
        QPainter p(&view);
        p.setClipRect(from & within);
        p.drawImage(from.topLeft() + QPoint(dx, dy) * k, before);
        p.end();
        // For an area 50 high moved by dy = -10, the bottom strip of 10 rows is left to paint.
        uncovered = (QRegion(area) - QRegion(area.translated(dx, dy))) & QRegion(limit);
    } else {
        // At a fractional ratio a move by whole pixels of the program is not
        // one by whole pixels of the backing: the area is painted again.
        uncovered = QRegion(area & limit);
    }
    // What was waiting to be painted moves with the pixels; the strip that
    // was uncovered is to be painted, on an erased background.
    QRegion moved = (w->update & QRegion(area)).translated(dx, dy) & QRegion(area);
    // The waiting part is moved before the uncovered strip is added, or the strip would be shifted
    // too.
    w->update = (w->update - QRegion(area)) | moved;
    invalidateRegion(*w, uncovered, true);
    if (w->client) {
        w->client->update(area);
    }
}

// ---------------------------------------------------------------------------
// Scroll bars

void SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL /*redraw*/) {
    ScrollState* s = scrollOf(hwnd, bar);
    if (s == nullptr) {
        return;
    }
    bool wasShown = s->shown();
    s->min = min;
    s->max = max;
    // A range may run backwards, but std::clamp needs its lower bound first. Position 80 becomes
    // 50 when the range shrinks to 0..50.
    s->pos = std::clamp(s->pos, std::min(min, max), std::max(min, max));
    Window* w = frameOf(hwnd);
    showScrollBars(*w);
    if (wasShown != s->shown()) {
        // Showing or hiding a bar changes the client area.
        layoutFrame(hwnd);
    }
}

// Returns the previous position; 0 can also mean that there is no such bar.
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL /*redraw*/) {
    ScrollState* s = scrollOf(hwnd, bar);
    if (s == nullptr) {
        return 0;
    }
    int old = s->pos;
    s->pos = std::clamp(pos, std::min(s->min, s->max), std::max(s->min, s->max));
    Window* w = frameOf(hwnd);
    if (ScrollBarWidget* sb = w->bars[bar]) {
        sb->showPosition(s->pos);
    }
    return old;
}

int GetScrollPos(HWND hwnd, int bar) {
    ScrollState* s = scrollOf(hwnd, bar);
    return s ? s->pos : 0;
}

// Either pointer may be null; without a bar both results are 0.
void GetScrollRange(HWND hwnd, int bar, int* min, int* max) {
    ScrollState* s = scrollOf(hwnd, bar);
    if (min != nullptr) {
        *min = s ? s->min : 0;
    }
    if (max != nullptr) {
        *max = s ? s->max : 0;
    }
}
