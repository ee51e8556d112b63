// The modal loop shared by dialogs and message boxes: the owner is disabled
// while it runs, and every message of the program is dispatched meanwhile.
#include "modal.h"

#include "dialog.h"
#include "queue.h"
#include "window.h"

namespace platform::detail {

namespace {

int runLoop(HWND hDlg, const std::function<void()>& onStart) {
    Window* d = findWindow(hDlg);
    if (d == nullptr || !d->dialog) {
        return -1;
    }
    if (!d->dialog->ended) {
        d->visible = true;
        d->widget->show();
        raiseWindow(d->widget);
        d->widget->activateWindow();
        if (Window* f = findWindow(d->dialog->focus); f && f->widget) {
            f->widget->setFocus(Qt::OtherFocusReason);
        }
        if (onStart) {
            onStart();
        }
    }
    // Every message of the program is dispatched while the dialog runs:
    // its own, and painting and timers of the other windows.
    auto ended = [hDlg] {
        Window* w = findWindow(hDlg);
        return w == nullptr || w->dialog->ended;
    };
    MSG msg;
    while (pumpMessage(&msg, nullptr, 0, 0, true, Wait::UntilMessage, ended)) {
        if (msg.message == WM_QUIT) {
            // The quit request ends the dialog and is left for the
            // program's own loop.
            PostQuitMessage(msg.wParam);
            break;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    d = findWindow(hDlg);
    return d ? d->dialog->result : 0;
}

}  // namespace

int runModal(HWND dialog, HWND owner, HWND focusAfter, const std::function<void()>& prepare,
             const std::function<void()>& onStart) {
    // The window with the focus ends whatever mode it is in (its default
    // procedure releases the mouse capture it holds), so the box can be
    // clicked.
    if (HWND focus = GetFocus()) {
        SendMessage(focus, WM_CANCELMODE, 0, 0);
    }
    bool disabledOwner = owner != nullptr && IsWindowEnabled(owner);
    if (disabledOwner) {
        EnableWindow(owner, FALSE);
    }
    if (prepare) {
        prepare();
    }
    int result = runLoop(dialog, onStart);
    if (disabledOwner && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
    }
    DestroyWindow(dialog);
    if (IsWindow(focusAfter)) {
        SetFocus(focusAfter);
    }
    return result;
}

}  // namespace platform::detail
