// The Qt side of a top-level window: frame, client area and scroll bars, how
// they are placed, shown, minimised and restored, and the input they post.
#include "frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>
#include <QWheelEvent>

#include "cursor.h"
#include "input.h"
#include "paint.h"
#include "queue.h"
#include "syscolors.h"
#include "window.h"

namespace platform::detail {

namespace {

int scrollBarExtent() {
    return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

// Tells the procedure when the window became minimised or was restored.
void noteWindowState(HWND hwnd) {
    Window* w = findWindow(hwnd);
    if (w == nullptr || w->widget == nullptr || !w->everShown) {
        return;  // the first show tells the state once it is done
    }
    bool minimized = w->widget->isMinimized();
    if (minimized && !w->iconic) {
        w->iconic = true;
        sendFromQt(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
    } else if (!minimized && w->iconic) {
        w->iconic = false;
        w->reportedSize = QSize(-1, -1);
        layoutFrame(hwnd);
        InvalidateRect(hwnd, nullptr, TRUE);
    } else if (!minimized) {
        layoutFrame(hwnd);
    }
}

UINT mouseMessage(Qt::MouseButton button, bool down) {
    switch (button) {
        case Qt::LeftButton:
            return down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        case Qt::RightButton:
            return down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        default:
            return 0;
    }
}

// The wheel scrolls as the arrows of the scroll bars would, a line a notch
// (one at least), then ends the scroll; a turn away from the user scrolls up.
void postWheelScroll(HWND hwnd, int bar, int amount, const KeySnapshot& keys) {
    constexpr int kNotch = 120;  // a notch of the wheel in Qt's angle delta
    UINT msg = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
    int lines = std::max(1, std::abs(amount) / kNotch);
    for (int i = 0; i < lines; ++i) {
        postInput(hwnd, msg, amount > 0 ? SB_LINEUP : SB_LINEDOWN, 0, keys);
    }
    postInput(hwnd, msg, SB_ENDSCROLL, 0, keys);
}

char keyText(const QKeyEvent* e) {
    QString t = e->text();
    if (t.size() != 1) {
        return 0;
    }
    char16_t c = t.at(0).unicode();
    return c < 0x100 ? static_cast<char>(c) : '\0';
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame

FrameWidget::FrameWidget(HWND hwnd) : QWidget(nullptr, Qt::Window), hwnd_(hwnd) {
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void FrameWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutFrame(hwnd_);
}

void FrameWidget::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange) {
        noteWindowState(hwnd_);
    }
}

void FrameWidget::closeEvent(QCloseEvent* e) {
    // The close box is input like any other: it asks the program, which
    // may close the window, or drop the request while it is busy.
    e->ignore();
    if (findWindow(hwnd_) != nullptr && !inputBlocked(hwnd_)) {
        postInput(
            hwnd_, WM_CLOSE, 0, 0,
            currentInputKeys(QApplication::keyboardModifiers(), QApplication::mouseButtons()));
    }
}

void FrameWidget::paintEvent(QPaintEvent*) {
    // Only the corner between the two scroll bars shows the frame itself.
    QPainter p(this);
    p.fillRect(rect(), sysColor(COLOR_BTNFACE));
}

// ---------------------------------------------------------------------------
// Client area

ClientWidget::ClientWidget(HWND hwnd, QWidget* parent) : QWidget(parent), hwnd_(hwnd) {
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

bool ClientWidget::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::KeyPress: {
            // Tab and Shift+Tab are keys of the program, not focus moves.
            auto* k = static_cast<QKeyEvent*>(e);
            if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
                keyPressEvent(k);
                return true;
            }
            break;
        }
        case QEvent::ShortcutOverride:
            // While the mouse is captured the menu bar's shortcuts stay shut:
            // the keys reach the program as messages.
            if (captureWindow() != nullptr) {
                e->accept();
                return true;
            }
            break;
        default:
            break;
    }
    return QWidget::event(e);
}

void ClientWidget::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    Window* w = findWindow(hwnd_);
    if (w == nullptr) {
        p.fillRect(e->rect(), Qt::white);
        return;
    }
    if (!w->backing.isNull() && w->backing.devicePixelRatio() != devicePixelRatioF()) {
        // The window came to a screen of another pixel ratio: the program
        // paints a backing at the new one (the old picture, scaled, stands
        // in for it meanwhile).
        resizeBacking(*w, w->backingSize);
    }
    // The backing's pixels, one for one on the screen's.
    QRect r = e->rect() & QRect(QPoint(0, 0), w->backingSize);
    qreal ratio = w->backing.devicePixelRatio();
    if (!r.isEmpty()) {
        p.drawImage(QRectF(r), w->backing,
                    QRectF(QPointF(r.topLeft()) * ratio, QSizeF(r.size()) * ratio));
    }
    QRegion outside = QRegion(e->rect()) - QRegion(r);
    if (!outside.isEmpty()) {
        for (const QRect& part : outside) {
            p.fillRect(part, brushColor(w->cls ? w->cls->background : nullptr));
        }
    }
}

void ClientWidget::mousePressEvent(QMouseEvent* e) {
    if (UINT msg = mouseMessage(e->button(), true)) {
        postMouseInput(hwnd_, msg, e->position().toPoint(), e->modifiers(), e->buttons());
    }
}

void ClientWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (UINT msg = mouseMessage(e->button(), false)) {
        postMouseInput(hwnd_, msg, e->position().toPoint(), e->modifiers(), e->buttons());
    }
}

void ClientWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    UINT msg = mouseMessage(e->button(), true);
    if (msg == 0) {
        return;
    }
    Window* w = findWindow(hwnd_);
    if (w != nullptr && w->cls && (w->cls->style & CS_DBLCLKS) != 0) {
        msg = msg == WM_LBUTTONDOWN ? WM_LBUTTONDBLCLK : WM_RBUTTONDBLCLK;
    }
    postMouseInput(hwnd_, msg, e->position().toPoint(), e->modifiers(), e->buttons());
}

void ClientWidget::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() != Qt::NoButton || captureWindow() != nullptr) {
        postMouseInput(hwnd_, WM_MOUSEMOVE, e->position().toPoint(), e->modifiers(), e->buttons());
    }
}

void ClientWidget::keyPressEvent(QKeyEvent* e) {
    int vk = virtualKeyOf(e->key(), e->modifiers());
    if (vk == 0) {
        e->ignore();
        return;
    }
    noteKey(vk, true);
    KeySnapshot keys = currentInputKeys(e->modifiers(), QApplication::mouseButtons());
    bool sys = (e->modifiers() & Qt::AltModifier) != 0 || vk == VK_MENU || vk == kVkF10;
    postKeyInput(hwnd_, sys ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, e->isAutoRepeat(), keys, keyText(e));
}

void ClientWidget::keyReleaseEvent(QKeyEvent* e) {
    int vk = virtualKeyOf(e->key(), e->modifiers());
    if (vk == 0 || e->isAutoRepeat()) {
        e->ignore();
        return;
    }
    noteKey(vk, false);
    KeySnapshot keys = currentInputKeys(e->modifiers(), QApplication::mouseButtons());
    bool sys = (e->modifiers() & Qt::AltModifier) != 0 || vk == VK_MENU || vk == kVkF10;
    postKeyInput(hwnd_, sys ? WM_SYSKEYUP : WM_KEYUP, vk, false, keys, 0);
}

void ClientWidget::wheelEvent(QWheelEvent* e) {
    Window* w = findWindow(hwnd_);
    if (w == nullptr || inputBlocked(hwnd_)) {
        return;
    }
    QPoint delta = e->angleDelta();
    int bar = std::abs(delta.y()) >= std::abs(delta.x()) ? SB_VERT : SB_HORZ;
    int amount = bar == SB_VERT ? delta.y() : delta.x();
    if (amount == 0 || !w->scroll[bar].shown()) {
        return;
    }
    postWheelScroll(hwnd_, bar, amount, currentInputKeys(e->modifiers(), e->buttons()));
}

// ---------------------------------------------------------------------------
// Scroll bars

ScrollBarWidget::ScrollBarWidget(HWND hwnd, int bar, QWidget* parent)
    : QScrollBar(bar == SB_VERT ? Qt::Vertical : Qt::Horizontal, parent), hwnd_(hwnd), bar_(bar) {
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int a) { onAction(a); });
}

// The bar runs in finer steps than the program's range, so that the thumb
// is a small box of fixed size whatever the range, as on Windows, and a drag
// moves it smoothly.
constexpr int kScrollScale = 256;

void ScrollBarWidget::showRange(int min, int max) {
    QSignalBlocker block(this);
    setRange(min * kScrollScale, std::max(min, max) * kScrollScale);
    setSingleStep(kScrollScale);
    setPageStep(1);
}

void ScrollBarWidget::showPosition(int pos) {
    if (isSliderDown()) {
        return;  // the thumb follows the drag until it is released
    }
    QSignalBlocker block(this);
    setValue(pos * kScrollScale);
}

int ScrollBarWidget::programPosition() const {
    int p = sliderPosition();
    return (p >= 0 ? p + kScrollScale / 2 : p - kScrollScale / 2) / kScrollScale;
}

void ScrollBarWidget::onAction(int action) {
    Window* w = findWindow(hwnd_);
    if (w == nullptr) {
        return;
    }
    int code = -1;
    switch (action) {
        case SliderSingleStepAdd:
            code = SB_LINEDOWN;
            break;
        case SliderSingleStepSub:
            code = SB_LINEUP;
            break;
        case SliderPageStepAdd:
            code = SB_PAGEDOWN;
            break;
        case SliderPageStepSub:
            code = SB_PAGEUP;
            break;
        case SliderToMinimum:
            code = SB_TOP;
            break;
        case SliderToMaximum:
            code = SB_BOTTOM;
            break;
        case SliderMove:
            if (isSliderDown()) {
                dragging_ = true;
                int pos = programPosition();
                if (pos != lastTrack_) {
                    lastTrack_ = pos;
                    post(SB_THUMBTRACK, pos);
                }
                return;
            }
            break;
        default:
            break;
    }
    if (code >= 0) {
        post(code);
    }
    // The thumb stays where the program put it; it moves with SetScrollPos.
    setSliderPosition(w->scroll[bar_].pos * kScrollScale);
}

void ScrollBarWidget::mouseReleaseEvent(QMouseEvent* e) {
    bool wasDragging = dragging_ || isSliderDown();
    int thumb = programPosition();
    QScrollBar::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton) {
        return;
    }
    dragging_ = false;
    lastTrack_ = kNoTrack;
    if (wasDragging) {
        post(SB_THUMBPOSITION, thumb);
    }
    post(SB_ENDSCROLL);
    if (Window* w = findWindow(hwnd_)) {
        showPosition(w->scroll[bar_].pos);
    }
}

void ScrollBarWidget::wheelEvent(QWheelEvent* e) {
    Window* w = findWindow(hwnd_);
    if (w == nullptr || inputBlocked(hwnd_)) {
        return;
    }
    int amount = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
    if (amount == 0) {
        return;
    }
    postWheelScroll(
        hwnd_, bar_, amount,
        currentInputKeys(QApplication::keyboardModifiers(), QApplication::mouseButtons()));
}

void ScrollBarWidget::post(int code, int pos) {
    UINT msg = bar_ == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
    LPARAM lParam = (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) ? MAKELONG(pos, 0) : 0;
    postInput(hwnd_, msg, static_cast<WPARAM>(code), lParam,
              currentInputKeys(QApplication::keyboardModifiers(), QApplication::mouseButtons()));
}

// ---------------------------------------------------------------------------
// Building, placing and showing

void createFrameWidgets(Window& w) {
    auto* frame = new FrameWidget(w.handle);
    w.widget = frame;
    w.client = new ClientWidget(w.handle, frame);
    if (w.cls && w.cls->cursor != nullptr) {
        w.client->setCursor(cursorShape(w.cls->cursor));
    }
    for (int bar : {SB_HORZ, SB_VERT}) {
        if (w.scroll[bar].present) {
            w.bars[bar] = new ScrollBarWidget(w.handle, bar, frame);
        }
    }
    showScrollBars(w);
}

void layoutFrame(HWND hwnd) {
    Window* w = findWindow(hwnd);
    if (w == nullptr || w->kind != WindowKind::Frame || w->widget == nullptr || !w->client) {
        return;
    }
    QSize outer = w->widget->size();
    int menuHeight = 0;
    if (w->menuBar) {
        menuHeight = w->menuBar->heightForWidth(outer.width());
        if (menuHeight <= 0) {
            menuHeight = w->menuBar->sizeHint().height();
        }
        w->menuBar->setGeometry(0, 0, outer.width(), menuHeight);
    }
    int extent = scrollBarExtent();
    bool vert = w->scroll[SB_VERT].shown();
    bool horz = w->scroll[SB_HORZ].shown();
    int cw = std::max(0, outer.width() - (vert ? extent : 0));
    int ch = std::max(0, outer.height() - menuHeight - (horz ? extent : 0));
    w->client->setGeometry(0, menuHeight, cw, ch);
    if (w->bars[SB_VERT]) {
        w->bars[SB_VERT]->setGeometry(cw, menuHeight, extent, ch);
        w->bars[SB_VERT]->setVisible(vert);
    }
    if (w->bars[SB_HORZ]) {
        w->bars[SB_HORZ]->setGeometry(0, menuHeight + ch, cw, extent);
        w->bars[SB_HORZ]->setVisible(horz);
    }
    QSize size(cw, ch);
    if (w->backingSize != size ||
        (!w->backing.isNull() && w->backing.devicePixelRatio() != screenRatio(*w))) {
        resizeBacking(*w, size);
    }
    if (w->everShown && !w->iconic && size != w->reportedSize) {
        w->reportedSize = size;
        WPARAM kind = w->widget->isMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED;
        sendFromQt(hwnd, WM_SIZE, kind, MAKELONG(cw, ch));
    }
}

void showFrame(Window& w, int cmd) {
    HWND hwnd = w.handle;
    QWidget* frame = w.widget;
    if (frame == nullptr) {
        return;
    }
    if (cmd == SW_HIDE) {
        frame->hide();
        w.visible = false;
        return;
    }
    bool first = !w.everShown;
    QRect outer(frame->pos(), frame->size());  // as created: frame not yet known
    w.visible = true;
    switch (cmd) {
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
            frame->showMinimized();
            break;
        case SW_SHOWMAXIMIZED:
            frame->showMaximized();
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
            if (frame->isMinimized() || frame->isMaximized()) {
                frame->showNormal();
            } else {
                frame->show();
            }
            break;
        default:
            frame->show();
            break;
    }
    if (first && !frame->isMinimized() && !frame->isMaximized()) {
        // Now that the window system has put its frame around the window,
        // the outer rectangle is made the one the window was created with.
        QSize extra = frame->frameGeometry().size() - frame->geometry().size();
        if (extra.width() > 0 || extra.height() > 0) {
            frame->resize(std::max(1, outer.width() - extra.width()),
                          std::max(1, outer.height() - extra.height()));
            frame->move(outer.topLeft());
        }
    }
    w.everShown = true;
    noteWindowState(hwnd);
    Window* now = findWindow(hwnd);
    if (now == nullptr) {
        return;
    }
    if (first && !now->iconic) {
        // The first show tells the procedure its size and leaves the whole
        // client area to be painted.
        layoutFrame(hwnd);
        InvalidateRect(hwnd, nullptr, TRUE);
    }
    if (findWindow(hwnd) != nullptr && !findWindow(hwnd)->iconic) {
        raiseWindow(frame);
        SetFocus(hwnd);
    }
}

}  // namespace platform::detail
