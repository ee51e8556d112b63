// Dialogs: the dialog window with its dialog procedure and widget, and
// DialogBox, which builds a dialog from its template at dialog-unit
// positions and runs it modally.
#include "dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "controls.h"
#include "cursor.h"
#include "dialogkeys.h"
#include "fonts.h"
#include "input.h"
#include "modal.h"
#include "queue.h"
#include "resource.h"
#include "syscolors.h"
#include "system.h"
#include "text.h"
#include "window.h"
#include "wmhints.h"

namespace platform::detail {

namespace {

bool hasCaption(DWORD style) {
    return (style & WS_CAPTION) == WS_CAPTION;
}

// The window procedure of every dialog: the dialog procedure first, then
// what the dialog manager does by default.
LRESULT dialogWindowProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* d = findWindow(hDlg);
    if (d == nullptr || !d->dialog) {
        return 0;
    }
    DLGPROC proc = d->dialog->proc;
    BOOL handled = proc ? proc(hDlg, msg, wParam, lParam) : FALSE;
    if (handled) {
        return handled;
    }
    if (msg == WM_CLOSE) {
        PostMessage(hDlg, WM_COMMAND, IDCANCEL,
                    MAKELONG(handleValue(GetDlgItem(hDlg, IDCANCEL)), BN_CLICKED));
    }
    if (msg == WM_QUERYENDSESSION) {
        return TRUE;  // as DefWindowProc: a dialog does not hold the session up
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Widgets

// A dialog window, transient for the owner's window (its parent), framed by
// itself: the window manager draws nothing around it.
DialogWidget::DialogWidget(HWND hwnd, DWORD style, int frameWidth, int captionHeight,
                           QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint),
      hwnd_(hwnd),
      style_(style),
      frame_(frameWidth),
      caption_(captionHeight),
      client_(new QWidget(this)) {}

QRect DialogWidget::captionRect() const {
    return QRect(frame_, frame_, width() - 2 * frame_, caption_);
}

void DialogWidget::showEvent(QShowEvent* e) {
    // The native window exists by now and is not mapped yet.
    QWidget::showEvent(e);
    applyDialogFrameHints(this, style_);
}

void DialogWidget::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange || e->type() == QEvent::WindowTitleChange) {
        update(captionRect());
    }
}

void DialogWidget::closeEvent(QCloseEvent* e) {
    e->ignore();
    if (findWindow(hwnd_) != nullptr && !inputBlocked(hwnd_)) {
        postInput(hwnd_, WM_CLOSE, 0, 0, currentKeys());
    }
}

// A press on the caption moves the dialog: the window manager moves it where
// it can, else the dialog follows the mouse itself.
void DialogWidget::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !captionRect().contains(e->position().toPoint())) {
        QWidget::mousePressEvent(e);
        return;
    }
    QWindow* w = windowHandle();
    if (w != nullptr && w->startSystemMove()) {
        return;
    }
    dragging_ = true;
    dragOffset_ = e->globalPosition().toPoint() - pos();
}

void DialogWidget::mouseMoveEvent(QMouseEvent* e) {
    if (dragging_) {
        move(e->globalPosition().toPoint() - dragOffset_);
    }
}

void DialogWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        dragging_ = false;
    }
}

void DialogWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QRect r = rect();
    p.fillRect(r, sysColor(COLOR_WINDOW));
    if (frame_ > 0) {
        // The frame: a line in the frame colour; a modal frame is a thick
        // band in the caption colour between two such lines.
        p.fillRect(r, sysColor(COLOR_WINDOWFRAME));
        if (frame_ > 2) {
            p.fillRect(r.adjusted(1, 1, -1, -1), sysColor(COLOR_ACTIVECAPTION));
            p.fillRect(r.adjusted(frame_ - 1, frame_ - 1, 1 - frame_, 1 - frame_),
                       sysColor(COLOR_WINDOWFRAME));
        }
        p.fillRect(r.adjusted(frame_, frame_, -frame_, -frame_), sysColor(COLOR_WINDOW));
    }
    if (caption_ <= 0) {
        return;
    }
    // The caption: the title centred in the caption colours, a line of the
    // frame colour under it. The whole width is the title's: a dialog has no
    // system menu and no buttons there.
    const bool active = isActiveWindow();
    QRect bar = captionRect();
    p.fillRect(bar, sysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    p.fillRect(QRect(bar.left(), bar.bottom(), bar.width(), 1), sysColor(COLOR_WINDOWFRAME));
    QRect text = bar.adjusted(2, 0, -2, -1);
    QFont font = captionFont();
    if (QFontMetrics(font).horizontalAdvance(windowTitle()) > text.width()) {
        font.setBold(false);
    }
    p.setFont(font);
    p.setPen(sysColor(active ? COLOR_CAPTIONTEXT : COLOR_WINDOWTEXT));
    p.drawText(text, Qt::AlignCenter,
               QFontMetrics(font).elidedText(windowTitle(), Qt::ElideRight, text.width()));
}

void DialogWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    client_->setGeometry(rect().adjusted(frame_, frame_ + caption_, -frame_, -frame_));
}

QFont captionFont() {
    QFont f = systemFont();
    f.setBold(true);
    return f;
}

int captionHeight() {
    return QFontMetrics(captionFont()).height() + 6;
}

// ---------------------------------------------------------------------------
// Building

HWND createDialogWindow(HWND owner, const char* caption, DWORD style, QPoint pos, QSize client,
                        DLGPROC proc) {
    ensureInit();
    auto rec = std::make_unique<Window>();
    rec->kind = WindowKind::Dialog;
    rec->proc = &dialogWindowProc;
    rec->style = style;
    rec->owner = findWindow(owner) ? owner : nullptr;
    rec->text = caption ? caption : "";
    rec->dialog = std::make_unique<DialogState>();
    rec->dialog->proc = proc;
    HWND hwnd = registerWindow(std::move(rec));
    if (hwnd == nullptr) {
        return nullptr;  // no handle left
    }
    Window& w = *findWindow(hwnd);

    // The frame around the client area: a modal or dialog frame, else the
    // caption's border or a plain border; and the caption bar, if any.
    int frame = 0;
    if ((style & DS_MODALFRAME) != 0 || (!hasCaption(style) && (style & WS_DLGFRAME) != 0)) {
        frame = 4;
    } else if ((style & WS_BORDER) != 0) {
        frame = 1;
    }
    int captionBar = hasCaption(style) ? captionHeight() : 0;
    Window* ownerWindow = topLevelOf(findWindow(owner));
    QWidget* parent = ownerWindow ? ownerWindow->widget.data() : nullptr;
    auto* widget = new DialogWidget(hwnd, style, frame, captionBar, parent);
    w.widget = widget;
    tagWidget(widget, hwnd);
    widget->setWindowTitle(fromAnsi(w.text.c_str()));
    // A modal frame is not resized: its smallest and largest size are its size.
    widget->setFixedSize(client.width() + 2 * frame, client.height() + 2 * frame + captionBar);
    widget->move(pos);
    w.dialog->clientArea = widget->clientArea();
    widget->installEventFilter(dialogKeyFilter());
    widget->clientArea()->installEventFilter(dialogKeyFilter());
    return hwnd;
}

}  // namespace platform::detail

using namespace platform::detail;

int DialogBox(HINSTANCE /*instance*/, LPCSTR templateName, HWND owner, DLGPROC proc) {
    const DLGDEF* tmpl = findDialogTemplate(templateName);
    if (tmpl == nullptr || qApp == nullptr) {
        return -1;
    }
    ensureInit();
    int bx = 0;
    int by = 0;
    baseUnits(&bx, &by);
    auto px = [bx](int du) { return du * bx / 4; };
    auto py = [by](int du) { return du * by / 8; };

    // Placed in dialog units from the owner's client area.
    Window* o = topLevelOf(findWindow(owner));
    QPoint origin = o != nullptr ? clientOrigin(*o) : QPoint();
    HWND hDlg = createDialogWindow(owner, tmpl->caption, tmpl->style,
                                   origin + QPoint(px(tmpl->x), py(tmpl->y)),
                                   QSize(px(tmpl->cx), py(tmpl->cy)), proc);
    if (hDlg == nullptr) {
        return -1;
    }
    findWindow(hDlg)->dialog->templateName = resourceLabel(templateName);
    for (int i = 0; tmpl->items != nullptr && i < tmpl->count; ++i) {
        const DLGITEMDEF& item = tmpl->items[i];
        createControl(hDlg, item.className, item.text, item.id, item.style | WS_CHILD | WS_VISIBLE,
                      QRect(px(item.x), py(item.y), px(item.cx), py(item.cy)));
    }

    auto initDialog = [hDlg] {
        HWND firstTab = nullptr;
        for (HWND h : findWindow(hDlg)->dialog->controls) {
            if (Window* c = findWindow(h); c && isTabStop(*c)) {
                firstTab = h;
                break;
            }
        }
        LRESULT setFocus = SendMessage(hDlg, WM_INITDIALOG, handleValue(firstTab), 0);
        if (setFocus && firstTab != nullptr && IsWindow(firstTab)) {
            focusControl(firstTab);
        }
    };
    return runModal(hDlg, owner, owner, initDialog, [hDlg] {
        Window* d = findWindow(hDlg);
        if (const auto& handler = windowSystem().hooks().dialog; handler && d != nullptr) {
            handler(hDlg, d->dialog->templateName);
        }
    });
}

void EndDialog(HWND hDlg, int result) {
    Window* d = findWindow(hDlg);
    if (d == nullptr || !d->dialog) {
        return;
    }
    d->dialog->ended = true;
    d->dialog->result = result;
}
