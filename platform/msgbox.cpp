// Message boxes: a real modal box with the buttons and icon of its type,
// run over the program's queue like a dialog. MessageBeep.
#include "msgbox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <algorithm>

#include "controls.h"
#include "dialog.h"
#include "fonts.h"
#include "modal.h"
#include "resource.h"
#include "system.h"
#include "text.h"
#include "window.h"

namespace platform::detail {

namespace {

// Turns a type word, a text and a caption into a modal dialog window and returns the id of the
// button that ended it. The low bits of the type choose the buttons, the next four the icon, and
// two more the default button; the sizes then follow from measured text. The controls are created
// before runModal starts, and boxProc ends the box when a button's command arrives. A messageBox
// hook, when set, answers in the user's place.
struct Button {
    int id;
    const char* label;
};

// The order here is the order on screen from left to right, and the default button is counted
// along it. For 0x0124 the low four bits are 4, MB_YESNO, so the box gets Yes and No. A value
// without a case of its own gets a single OK.
std::vector<Button> buttonsOf(UINT type) {
    switch (type & 0x0F) {
        case MB_OKCANCEL:
            return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
        case MB_ABORTRETRYIGNORE:
            return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
        case MB_YESNOCANCEL:
            return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
        case MB_YESNO:
            return {{IDYES, "&Yes"}, {IDNO, "&No"}};
        case MB_RETRYCANCEL:
            return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
        default:
            return {{IDOK, "OK"}};
    }
}

// The system icon of the type's icon bits (IDI_HAND ... IDI_ASTERISK).
HICON iconOf(UINT type) {
    switch (type & 0xF0) {
        case MB_ICONHAND:
            return LoadIcon(nullptr, MAKEINTRESOURCE(kIdiHand));
        case MB_ICONQUESTION:
            return LoadIcon(nullptr, MAKEINTRESOURCE(kIdiQuestion));
        case MB_ICONEXCLAMATION:
            return LoadIcon(nullptr, MAKEINTRESOURCE(kIdiExclamation));
        case MB_ICONASTERISK:
            return LoadIcon(nullptr, MAKEINTRESOURCE(kIdiAsterisk));
        default:
            return nullptr;
    }
}

// Returning FALSE leaves a message unhandled; commands are answered TRUE even when they do not end
// the box.
BOOL boxProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM /*lParam*/) {
    if (msg != WM_COMMAND) {
        return FALSE;
    }
    int id = wParam;
    // The id must belong to a button that exists. In a Yes/No box, Escape's IDCANCEL finds neither
    // Cancel nor OK, so the box stays open.
    if (id >= IDOK && id <= IDNO && GetDlgItem(hDlg, id) != nullptr) {
        EndDialog(hDlg, id);
    } else if (id == IDCANCEL && GetDlgItem(hDlg, IDOK) != nullptr) {
        // Escape closes a box with a single OK button as OK.
        if (GetDlgItem(hDlg, IDCANCEL) == nullptr && GetDlgItem(hDlg, IDNO) == nullptr) {
            EndDialog(hDlg, IDOK);
        }
    }
    return TRUE;
}

}  // namespace

}  // namespace platform::detail

using namespace platform::detail;

// Returns 0 when no box could be shown: without a QApplication, or when no window handle was to be
// had.
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (qApp == nullptr) {
        return 0;
    }
    ensureInit();
    std::string shownCaption = caption ? caption : "Error";
    std::vector<Button> buttons = buttonsOf(type);
    HICON icon = iconOf(type);
    // Bits 8 and 9 hold an index from 0 to 3. 0x0124 gives 1, the No of a Yes/No box; an index
    // past the last button falls back to the first.
    int defaultIndex = static_cast<int>((type >> 8) & 0x03);
    if (defaultIndex >= static_cast<int>(buttons.size())) {
        defaultIndex = 0;
    }

    // Layout in pixels, from the system font's base units.
    int bx = 0;
    int by = 0;
    baseUnits(&bx, &by);
    QFontMetrics fm(systemFont());
    int margin = 2 * bx;
    // Text wraps at five eighths of the screen's width, 1200 pixels of 1920, but never below 200.
    int maxTextWidth = std::max(200, GetSystemMetrics(SM_CXSCREEN) * 5 / 8);
    QString body = fromAnsi(text ? text : "");
    QRect textBox =
        fm.boundingRect(QRect(0, 0, maxTextWidth, 10000), Qt::TextWordWrap | Qt::AlignLeft, body);
    int iconSize = icon ? 32 : 0;
    int textX = margin + (icon ? iconSize + margin : 0);
    // Text shorter than the icon is centred beside it: 16 pixels of text against 32 start 8 below
    // the margin. Taller text starts at the margin.
    int textY = margin + std::max(0, (iconSize - textBox.height()) / 2);
    int contentBottom = std::max(margin + iconSize, textY + textBox.height());
    int buttonWidth = 10 * bx;
    // The buttons share one width, that of the widest label. The ampersand marks the access key
    // and takes no room.
    for (const Button& b : buttons) {
        buttonWidth =
            std::max(buttonWidth, fm.horizontalAdvance(QString(b.label).remove('&')) + 4 * bx);
    }
    int buttonHeight = by * 14 / 8;
    int gap = 2 * bx;
    int n = static_cast<int>(buttons.size());
    int rowWidth = n * buttonWidth + (n - 1) * gap;
    // Wide enough for its text, its buttons and its caption, which is drawn
    // across the box's whole width, with a margin at each end.
    int captionWidth =
        QFontMetrics(captionFont()).horizontalAdvance(fromAnsi(shownCaption.c_str())) + 4 * margin;
    // A long caption widens the box only up to maxTextWidth. The extra 4 pixels match those given
    // to the text control below.
    int width = std::max({textX + textBox.width() + margin + 4, rowWidth + 2 * margin,
                          std::min(captionWidth, maxTextWidth)});
    int buttonsY = contentBottom + margin;
    int height = buttonsY + buttonHeight + margin;

    QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                  : QRect(0, 0, 640, 480);
    // Centre over the owner's top-level window if it is visible, otherwise on the screen.
    if (Window* o = topLevelOf(findWindow(owner)); o && o->widget && o->widget->isVisible()) {
        area = o->widget->frameGeometry();
    }
    QPoint pos = area.center() - QPoint(width / 2, height / 2);

    HWND hDlg = createDialogWindow(owner, shownCaption.c_str(),
                                   WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, pos,
                                   QSize(width, height), &boxProc);
    if (hDlg == nullptr) {
        return 0;  // no handle left for the box
    }
    if (icon) {
        createControl(hDlg, "STATIC", "", -1, WS_CHILD | WS_VISIBLE | SS_ICON,
                      QRect(margin, margin, iconSize, iconSize), icon);
    }
    // Without the no-prefix style an ampersand in the message would vanish as an access key mark.
    createControl(hDlg, "STATIC", text ? text : "", -1,
                  WS_CHILD | WS_VISIBLE | SS_LEFT | kSsNoPrefix,
                  QRect(textX, textY, textBox.width() + 4, textBox.height()));
    HWND defaultButton = nullptr;
    int x = (width - rowWidth) / 2;
    for (int i = 0; i < n; ++i) {
        DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                      (i == defaultIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        HWND b = createControl(hDlg, "BUTTON", buttons[static_cast<size_t>(i)].label,
                               buttons[static_cast<size_t>(i)].id, style,
                               QRect(x, buttonsY, buttonWidth, buttonHeight));
        if (i == defaultIndex) {
            defaultButton = b;
        }
        x += buttonWidth + gap;
    }

    HWND focusBefore = GetFocus();
    // The callback keeps its own copy of the message, so it does not depend on the caller's
    // pointer.
    std::string message = text ? text : "";
    return runModal(
        hDlg, owner, focusBefore, [defaultButton] { SetFocus(defaultButton); },
        [hDlg, owner, message, shownCaption, type] {
            if (const auto& handler = windowSystem().hooks().messageBox) {
                // The answer presses its button, as a click would.
                int answer = handler(owner, message, shownCaption, type);
                // An answer that matches no button ends the box directly with that value, past
                // boxProc.
                if (HWND b = GetDlgItem(hDlg, answer)) {
                    postControlClick(b);
                } else {
                    EndDialog(hDlg, answer);
                }
            }
        });
}

void MessageBeep(UINT /*type*/) {
    // Counted even without a QApplication, when no sound can be made.
    ++windowSystem().messageBoxes().beeps;
    if (qApp != nullptr) {
        QApplication::beep();
    }
}
