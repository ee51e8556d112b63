// The dialog manager's keys: Tab and Shift+Tab move the focus between tab
// stops, Enter presses the default button, Escape cancels, and a mnemonic
// (with Alt, or alone outside an edit) clicks its button or focuses the
// control after its label.
#include "dialogkeys.h"

#include <QApplication>
#include <QKeyEvent>

#include "controls.h"
#include "cursor.h"
#include "dialog.h"
#include "input.h"
#include "queue.h"
#include "window.h"

namespace platform::detail {

namespace {

// The lower-case letter marked with & in a control's text, or 0.
char mnemonicOf(const std::string& text) {
    // The bound i + 1 < size() keeps empty text from being read and leaves a lone & at the end
    // unmarked. A doubled & is a literal ampersand and is skipped whole: "Save && E&xit" gives
    // 'x'.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '&') {
            if (text[i + 1] == '&') {
                ++i;
                continue;
            }
            return static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1])));
        }
    }
    return 0;
}

// Position in the dialog's control list, which is also the tab order used here. The -1 for a
// handle not in the list matters to callers: stepping forward from it lands on the first control.
int indexOf(const DialogState& d, HWND control) {
    for (size_t i = 0; i < d.controls.size(); ++i) {
        if (d.controls[i] == control) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void moveTab(Window& dlg, bool backward) {
    const auto& controls = dlg.dialog->controls;
    int n = static_cast<int>(controls.size());
    if (n == 0) {
        return;
    }
    int start = indexOf(*dlg.dialog, dlg.dialog->focus);
    if (start < 0) {
        // With no focused control, start is placed so that the first step lands on an end: forward
        // from n - 1 wraps to 0, backward from 0 wraps to n - 1.
        start = backward ? 0 : n - 1;
    }
    for (int k = 1; k <= n; ++k) {
        // The remainder of a negative number is negative in C++, hence the second + n: with n = 5,
        // start = 1 and k = 3 backward, -2 becomes 3. At k = n the search is back at start, so a
        // sole tab stop keeps the focus.
        int i = ((start + (backward ? -k : k)) % n + n) % n;
        Window* c = findWindow(controls[static_cast<size_t>(i)]);
        if (c != nullptr && isTabStop(*c)) {
            focusControl(c->handle);
            return;
        }
    }
}

// Tries the focused push button, then the first enabled one with the default style. If neither
// exists, the dialog still gets IDOK as a command.
void pressDefault(Window& dlg) {
    Window* f = findWindow(dlg.dialog->focus);
    if (f != nullptr && f->control == ControlKind::PushButton && f->enabled) {
        postButtonNotification(f->handle);  // a push button with the focus is the default
        return;
    }
    for (HWND h : dlg.dialog->controls) {
        Window* c = findWindow(h);
        if (c != nullptr && c->control == ControlKind::PushButton &&
            (c->style & kButtonTypeMask) == BS_DEFPUSHBUTTON && c->enabled) {
            postButtonNotification(h);
            return;
        }
    }
    postInput(dlg.handle, WM_COMMAND, IDOK,
              MAKELONG(handleValue(GetDlgItem(dlg.handle, IDOK)), BN_CLICKED), currentKeys());
}

HWND findMnemonic(const Window& dlg, char letter) {
    const auto& controls = dlg.dialog->controls;
    int n = static_cast<int>(controls.size());
    int start = indexOf(*dlg.dialog, dlg.dialog->focus);
    for (int k = 1; k <= n; ++k) {
        // The search starts after the focus and tries the focused control last, so controls
        // sharing a letter can take turns as the focus moves. A start of -1 gives index 0 at k =
        // 1.
        int i = (start + k + n) % n;
        Window* c = findWindow(controls[static_cast<size_t>(i)]);
        // An edit's text is its content, not a label, so an & in it marks nothing.
        if (c != nullptr && c->widget && c->widget->isEnabled() &&
            c->control != ControlKind::Icon && c->control != ControlKind::Edit &&
            !(c->control == ControlKind::Static && (c->style & kSsNoPrefix) != 0) &&
            mnemonicOf(c->text) == letter) {
            return c->handle;
        }
    }
    return nullptr;
}

void activateMnemonic(Window& dlg, HWND control) {
    Window* c = findWindow(control);
    if (c == nullptr) {
        return;
    }
    if (isButtonKind(c->control)) {
        postControlClick(control);
        return;
    }
    // A label or group box hands the focus to the next control that takes it.
    const auto& controls = dlg.dialog->controls;
    // Unlike Tab, this does not wrap: a label with nothing focusable after it leaves the focus
    // where it is.
    for (int i = indexOf(*dlg.dialog, control) + 1; i < static_cast<int>(controls.size()); ++i) {
        Window* next = findWindow(controls[static_cast<size_t>(i)]);
        if (next != nullptr && canFocus(*next)) {
            focusControl(next->handle);
            return;
        }
    }
}

// The dialog manager's keys, seen before the control that has the focus.
class DialogKeys : public QObject {
  public:
    using QObject::QObject;

  protected:
    // Returning true keeps the event from the control. Qt sends ShortcutOverride before the
    // KeyPress, and both go through the same classification, so a key claimed in the first is
    // handled in the second.
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride) {
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(obj);
        Window* w = findWindow(hwndOfWidget(widget));
        if (w == nullptr) {
            return false;
        }
        Window* dlg = w->kind == WindowKind::Control ? findWindow(w->parent) : w;
        if (dlg == nullptr || !dlg->dialog) {
            return false;
        }
        auto* k = static_cast<QKeyEvent*>(e);
        bool inEdit = w->kind == WindowKind::Control && w->control == ControlKind::Edit;
        Qt::KeyboardModifiers mods = k->modifiers();
        enum { None, Tab, BackTab, Enter, Escape, Mnemonic } action = None;
        char letter = 0;
        int key = k->key();
        if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && (mods & Qt::ShiftModifier))) {
            action = BackTab;
        } else if (key == Qt::Key_Tab && !(mods & Qt::ControlModifier)) {
            action = Tab;
        } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(mods & Qt::AltModifier)) {
            action = Enter;
        } else if (key == Qt::Key_Escape) {
            action = Escape;
        } else if ((key >= Qt::Key_A && key <= Qt::Key_Z) ||
                   (key >= Qt::Key_0 && key <= Qt::Key_9)) {
            bool alt = (mods & Qt::AltModifier) != 0;
            // Plain letters and digits must reach an edit as typing, so there only Alt makes a
            // mnemonic.
            if (alt || (!inEdit && !(mods & Qt::ControlModifier))) {
                action = Mnemonic;
                // Qt's digit codes lie below its letter codes, so one comparison separates them.
                // Letters come out lower-case to match mnemonicOf: Key_C gives 'c'.
                letter = key <= Qt::Key_9 ? static_cast<char>('0' + (key - Qt::Key_0))
                                          : static_cast<char>('a' + (key - Qt::Key_A));
            }
        }
        if (action == None) {
            return false;
        }
        if (e->type() == QEvent::ShortcutOverride) {
            // Ours, not a shortcut's: the key press comes here next.
            e->accept();
            return true;
        }
        // While input is blocked the key is swallowed, so the control does not see it either.
        if (inputBlocked(dlg->handle)) {
            return true;
        }
        switch (action) {
            case Tab:
            case BackTab:
                moveTab(*dlg, action == BackTab);
                return true;
            case Enter:
                pressDefault(*dlg);
                return true;
            case Escape:
                postInput(dlg->handle, WM_COMMAND, IDCANCEL,
                          MAKELONG(handleValue(GetDlgItem(dlg->handle, IDCANCEL)), BN_CLICKED),
                          currentInputKeys(mods, QApplication::mouseButtons()));
                return true;
            case Mnemonic:
                if (HWND target = findMnemonic(*dlg, letter)) {
                    activateMnemonic(*dlg, target);
                    return true;
                }
                // An unmatched plain letter goes on to the control, while one with Alt stops here.
                return (mods & Qt::AltModifier) != 0;
            default:
                return false;
        }
    }
};

}  // namespace

// The filter keeps no state between events, so one object serves every dialog. The first call
// needs the QApplication to exist, as it becomes the owner.
QObject* dialogKeyFilter() {
    static DialogKeys* keys = nullptr;
    if (keys == nullptr) {
        keys = new DialogKeys(qApp);
    }
    return keys;
}

}  // namespace platform::detail
