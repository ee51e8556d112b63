// Dialogs: windows built from a template with their controls at dialog-unit
// positions, the dialog keyboard (Tab, Enter, Escape, mnemonics), the modal
// loop over the program's queue, and the calls on dialog items.
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionFrame>

#include "internal.h"
#include "widgets.h"

namespace platform::detail {

namespace {

constexpr DWORD kButtonTypeMask = 0x0F;
constexpr DWORD kStaticTypeMask = 0x0F;
constexpr int kIconSize = 32;

std::string lowerCase(const char* s) {
    std::string out;
    for (; s != nullptr && *s != '\0'; ++s) {
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
    }
    return out;
}

// The text without its & markers ("&&" stands for one &).
QString withoutMnemonic(const std::string& text) {
    QString in = fromAnsi(text.c_str());
    QString out;
    for (int i = 0; i < in.size(); ++i) {
        if (in[i] == '&' && i + 1 < in.size()) {
            ++i;
        }
        out += in[i];
    }
    return out;
}

// The lower-case letter marked with & in a control's text, or 0.
char mnemonicOf(const std::string& text) {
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

LRESULT controlWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, msg, wParam, lParam);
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
    return 0;
}

bool canFocus(const Window& c) {
    if (c.kind != WindowKind::Control || !c.widget || !c.widget->isEnabled() ||
        !c.widget->isVisibleTo(c.widget->window())) {
        return false;
    }
    switch (c.control) {
        case ControlKind::PushButton:
        case ControlKind::RadioButton:
        case ControlKind::CheckBox:
        case ControlKind::Edit:
            return true;
        default:
            return false;
    }
}

bool isTabStop(const Window& c) {
    return canFocus(c) && (c.style & WS_TABSTOP) != 0;
}

bool isButtonKind(ControlKind k) {
    return k == ControlKind::PushButton || k == ControlKind::RadioButton ||
           k == ControlKind::CheckBox;
}

bool canFocusKind(ControlKind kind) {
    return isButtonKind(kind) || kind == ControlKind::Edit;
}

void setChecked(Window& c, bool on) {
    if (auto* b = qobject_cast<QAbstractButton*>(c.widget.data())) {
        if (c.control == ControlKind::RadioButton || c.control == ControlKind::CheckBox) {
            b->setChecked(on);
        }
    }
}

bool isChecked(const Window& c) {
    auto* b = qobject_cast<QAbstractButton*>(c.widget.data());
    return b != nullptr &&
           (c.control == ControlKind::RadioButton || c.control == ControlKind::CheckBox) &&
           b->isChecked();
}

// A button's notification, posted to its dialog like the click that made it.
void postCommand(HWND control) {
    Window* c = findWindow(control);
    if (c == nullptr) {
        return;
    }
    postInput(c->parent, WM_COMMAND, static_cast<WPARAM>(c->id),
              MAKELONG(handleValue(control), BN_CLICKED),
              currentInputKeys(QApplication::keyboardModifiers(), QApplication::mouseButtons()));
}

void focusControl(HWND control) {
    SetFocus(control);
    Window* c = findWindow(control);
    if (c != nullptr && c->control == ControlKind::Edit) {
        if (auto* e = qobject_cast<QLineEdit*>(c->widget.data())) {
            e->selectAll();
        }
    }
}

int indexOf(const DialogState& d, HWND control) {
    for (size_t i = 0; i < d.controls.size(); ++i) {
        if (d.controls[i] == control) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// An automatic radio button checks itself and clears the other radio
// buttons of its group (from a WS_GROUP control up to the next one).
void checkInGroup(const DialogState& dlg, HWND control) {
    std::vector<Window*> group;
    for (HWND h : dlg.controls) {
        Window* c = findWindow(h);
        if (c == nullptr) {
            continue;
        }
        if ((c->style & WS_GROUP) != 0) {
            if (std::find(group.begin(), group.end(), findWindow(control)) != group.end()) {
                break;
            }
            group.clear();
        }
        group.push_back(c);
    }
    for (Window* c : group) {
        if (c->control == ControlKind::RadioButton) {
            setChecked(*c, c->handle == control);
        }
    }
}

void moveTab(Window& dlg, bool backward) {
    const auto& controls = dlg.dialog->controls;
    int n = static_cast<int>(controls.size());
    if (n == 0) {
        return;
    }
    int start = indexOf(*dlg.dialog, dlg.dialog->focus);
    if (start < 0) {
        start = backward ? 0 : n - 1;
    }
    for (int k = 1; k <= n; ++k) {
        int i = ((start + (backward ? -k : k)) % n + n) % n;
        Window* c = findWindow(controls[static_cast<size_t>(i)]);
        if (c != nullptr && isTabStop(*c)) {
            focusControl(c->handle);
            return;
        }
    }
}

void pressDefault(Window& dlg) {
    Window* f = findWindow(dlg.dialog->focus);
    if (f != nullptr && f->control == ControlKind::PushButton && f->enabled) {
        postCommand(f->handle);  // a push button with the focus is the default
        return;
    }
    for (HWND h : dlg.dialog->controls) {
        Window* c = findWindow(h);
        if (c != nullptr && c->control == ControlKind::PushButton &&
            (c->style & kButtonTypeMask) == BS_DEFPUSHBUTTON && c->enabled) {
            postCommand(h);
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
        int i = (start + k + n) % n;
        Window* c = findWindow(controls[static_cast<size_t>(i)]);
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
            if (alt || (!inEdit && !(mods & Qt::ControlModifier))) {
                action = Mnemonic;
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
                return (mods & Qt::AltModifier) != 0;
            default:
                return false;
        }
    }
};

DialogKeys* dialogKeys() {
    static DialogKeys* keys = nullptr;
    if (keys == nullptr) {
        keys = new DialogKeys(qApp);
    }
    return keys;
}

}  // namespace

// ---------------------------------------------------------------------------
// Widgets

DialogWidget::DialogWidget(HWND hwnd, int frameWidth, bool caption, QWidget* parent)
    : QWidget(parent, caption ? (Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
                              : (Qt::Dialog | Qt::FramelessWindowHint)),
      hwnd_(hwnd),
      frame_(frameWidth),
      caption_(caption),
      client_(new QWidget(this)) {}

void DialogWidget::closeEvent(QCloseEvent* e) {
    e->ignore();
    if (findWindow(hwnd_) != nullptr && !inputBlocked(hwnd_)) {
        postInput(hwnd_, WM_CLOSE, 0, 0, currentKeys());
    }
}

void DialogWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), sysColor(COLOR_WINDOW));
    if (caption_ && frameGeometry().size() == size()) {
        // No window manager drew a frame around the dialog: a line of the
        // frame colour at least keeps it apart from the window below.
        p.setPen(sysColor(COLOR_WINDOWFRAME));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    if (frame_ <= 0) {
        return;
    }
    // The dialog frame: a thick band in the caption colour between two
    // lines in the frame colour.
    QRect r = rect();
    p.fillRect(r, sysColor(COLOR_WINDOWFRAME));
    if (frame_ > 2) {
        p.fillRect(r.adjusted(1, 1, -1, -1), sysColor(COLOR_ACTIVECAPTION));
        p.fillRect(r.adjusted(frame_ - 1, frame_ - 1, 1 - frame_, 1 - frame_),
                   sysColor(COLOR_WINDOWFRAME));
    }
    p.fillRect(r.adjusted(frame_, frame_, -frame_, -frame_), sysColor(COLOR_WINDOW));
}

void DialogWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    client_->setGeometry(rect().adjusted(frame_, frame_, -frame_, -frame_));
}

EditWidget::EditWidget(bool autoScroll, QWidget* parent)
    : QLineEdit(parent), autoScroll_(autoScroll) {
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
}

bool EditWidget::fits(const QString& text) const {
    if (autoScroll_) {
        return true;
    }
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this);
    r = r.marginsRemoved(textMargins());
    constexpr int kHorizontalMargin = 2;  // QLineEdit keeps this much on each side
    return fontMetrics().horizontalAdvance(text) <= r.width() - 2 * kHorizontalMargin;
}

template <class F>
void EditWidget::refuseIfTooWide(F edit) {
    QString before = text();
    int cursor = cursorPosition();
    edit();
    if (!fits(text())) {
        setText(before);
        setCursorPosition(cursor);
        QApplication::beep();
    }
}

void EditWidget::keyPressEvent(QKeyEvent* e) {
    refuseIfTooWide([&] { QLineEdit::keyPressEvent(e); });
}

void EditWidget::inputMethodEvent(QInputMethodEvent* e) {
    refuseIfTooWide([&] { QLineEdit::inputMethodEvent(e); });
}

// ---------------------------------------------------------------------------
// Building

HWND createDialogWindow(HWND owner, const char* caption, DWORD style, QPoint pos, QSize client,
                        DLGPROC proc, HINSTANCE instance) {
    ensureInit();
    auto rec = std::make_unique<Window>();
    rec->kind = WindowKind::Dialog;
    rec->proc = &dialogWindowProc;
    rec->style = style;
    rec->owner = findWindow(owner) ? owner : nullptr;
    rec->text = caption ? caption : "";
    rec->dialog = std::make_unique<DialogState>();
    rec->dialog->proc = proc;
    rec->dialog->instance = instance;
    HWND hwnd = registerWindow(std::move(rec));
    Window& w = *findWindow(hwnd);

    bool hasCaption = (style & WS_CAPTION) == WS_CAPTION;
    int frame = 0;
    if (!hasCaption) {
        if ((style & (WS_DLGFRAME | DS_MODALFRAME)) != 0) {
            frame = 4;
        } else if ((style & WS_BORDER) != 0) {
            frame = 1;
        }
    }
    Window* ownerWindow = topLevelOf(findWindow(owner));
    QWidget* parent = ownerWindow ? ownerWindow->widget.data() : nullptr;
    auto* widget = new DialogWidget(hwnd, frame, hasCaption, parent);
    w.widget = widget;
    tagWidget(widget, hwnd);
    widget->setWindowTitle(fromAnsi(w.text.c_str()));
    widget->resize(client.width() + 2 * frame, client.height() + 2 * frame);
    widget->move(pos);
    w.dialog->clientArea = widget->clientArea();
    widget->installEventFilter(dialogKeys());
    widget->clientArea()->installEventFilter(dialogKeys());
    return hwnd;
}

HWND createControl(HWND parent, const char* className, const char* text, int id, DWORD style,
                   QRect geometry, HICON icon) {
    Window* p = findWindow(parent);
    if (p == nullptr) {
        return nullptr;
    }
    QWidget* container = nullptr;
    if (p->kind == WindowKind::Dialog && p->dialog) {
        container = p->dialog->clientArea;
    } else if (p->kind == WindowKind::Frame) {
        container = p->client;
    }
    if (container == nullptr) {
        return nullptr;
    }
    std::string cls = lowerCase(className);
    auto rec = std::make_unique<Window>();
    rec->kind = WindowKind::Control;
    rec->proc = &controlWindowProc;
    rec->style = style;
    rec->id = id;
    rec->parent = parent;
    rec->text = text ? text : "";
    rec->enabled = (style & WS_DISABLED) == 0;
    rec->visible = true;
    if (cls == "button") {
        switch (style & kButtonTypeMask) {
            case BS_RADIOBUTTON:
            case BS_AUTORADIOBUTTON:
                rec->control = ControlKind::RadioButton;
                rec->autoCheck = (style & kButtonTypeMask) == BS_AUTORADIOBUTTON;
                break;
            case BS_CHECKBOX:
            case BS_AUTOCHECKBOX:
                rec->control = ControlKind::CheckBox;
                rec->autoCheck = (style & kButtonTypeMask) == BS_AUTOCHECKBOX;
                break;
            case BS_GROUPBOX:
                rec->control = ControlKind::GroupBox;
                break;
            default:
                rec->control = ControlKind::PushButton;
                break;
        }
    } else if (cls == "static") {
        rec->control =
            (style & kStaticTypeMask) == SS_ICON ? ControlKind::Icon : ControlKind::Static;
    } else if (cls == "edit") {
        rec->control = ControlKind::Edit;
    } else {
        return nullptr;
    }
    HWND hwnd = registerWindow(std::move(rec));
    Window& w = *findWindow(hwnd);

    QWidget* widget = nullptr;
    QString label = fromAnsi(w.text.c_str());
    switch (w.control) {
        case ControlKind::PushButton: {
            auto* b = new QPushButton(label, container);
            b->setAutoDefault(false);
            b->setDefault((style & kButtonTypeMask) == BS_DEFPUSHBUTTON);
            QObject::connect(b, &QAbstractButton::clicked, b, [hwnd] { postControlClick(hwnd); });
            widget = b;
            break;
        }
        case ControlKind::RadioButton: {
            auto* b = new PlainRadioButton(label, container);
            b->setAutoExclusive(false);
            QObject::connect(b, &QAbstractButton::clicked, b, [hwnd] { postControlClick(hwnd); });
            widget = b;
            break;
        }
        case ControlKind::CheckBox: {
            auto* b = new PlainCheckBox(label, container);
            QObject::connect(b, &QAbstractButton::clicked, b, [hwnd] { postControlClick(hwnd); });
            widget = b;
            break;
        }
        case ControlKind::GroupBox: {
            auto* g = new QGroupBox(label, container);
            g->setFocusPolicy(Qt::NoFocus);
            g->setAttribute(Qt::WA_TransparentForMouseEvents);
            widget = g;
            break;
        }
        case ControlKind::Static: {
            auto* l = new QLabel(container);
            l->setTextFormat(Qt::PlainText);
            l->setWordWrap(true);
            Qt::Alignment align = Qt::AlignLeft;
            if ((style & kStaticTypeMask) == SS_CENTER) {
                align = Qt::AlignHCenter;
            } else if ((style & kStaticTypeMask) == SS_RIGHT) {
                align = Qt::AlignRight;
            }
            l->setAlignment(align | Qt::AlignTop);
            widget = l;
            break;
        }
        case ControlKind::Icon: {
            auto* l = new QLabel(container);
            HICON h = icon ? icon : loadProgramIcon(text);
            if (const QImage* image = iconImage(h)) {
                l->setPixmap(QPixmap::fromImage(*image));
            }
            // An icon control shows the icon at its own size.
            geometry.setSize(QSize(kIconSize, kIconSize));
            widget = l;
            break;
        }
        case ControlKind::Edit: {
            auto* e = new EditWidget((style & ES_AUTOHSCROLL) != 0, container);
            e->setFrame((style & WS_BORDER) != 0);
            e->setText(label);
            widget = e;
            break;
        }
    }
    w.widget = widget;
    tagWidget(widget, hwnd);
    if (w.control == ControlKind::Static) {
        setControlText(w, w.text);
    }
    widget->setFocusPolicy(canFocusKind(w.control) ? Qt::StrongFocus : Qt::NoFocus);
    widget->setGeometry(geometry);
    widget->setEnabled(w.enabled);
    widget->installEventFilter(dialogKeys());
    widget->show();
    if (p->kind == WindowKind::Dialog && p->dialog) {
        p->dialog->controls.push_back(hwnd);
    }
    return hwnd;
}

// ---------------------------------------------------------------------------
// Control text, focus and clicks

void setControlText(Window& w, const std::string& text) {
    w.text = text;
    QString qt = fromAnsi(text.c_str());
    switch (w.control) {
        case ControlKind::PushButton:
        case ControlKind::RadioButton:
        case ControlKind::CheckBox:
            if (auto* b = qobject_cast<QAbstractButton*>(w.widget.data())) {
                b->setText(qt);
            }
            break;
        case ControlKind::GroupBox:
            if (auto* g = qobject_cast<QGroupBox*>(w.widget.data())) {
                g->setTitle(qt);
            }
            break;
        case ControlKind::Static:
            if (auto* l = qobject_cast<QLabel*>(w.widget.data())) {
                l->setText((w.style & kSsNoPrefix) ? qt : withoutMnemonic(text));
            }
            break;
        case ControlKind::Edit:
            if (auto* e = qobject_cast<QLineEdit*>(w.widget.data())) {
                e->setText(qt);
            }
            break;
        case ControlKind::Icon:
            break;
    }
}

std::string controlText(const Window& w) {
    if (w.control == ControlKind::Edit) {
        if (auto* e = qobject_cast<QLineEdit*>(w.widget.data())) {
            return toAnsi(e->text());
        }
    }
    return w.text;
}

void postControlClick(HWND control) {
    Window* c = findWindow(control);
    if (c == nullptr || c->kind != WindowKind::Control || !isButtonKind(c->control) || !c->widget ||
        !c->widget->isEnabled()) {
        return;
    }
    focusControl(control);
    if ((c = findWindow(control)) == nullptr) {
        return;
    }
    if (c->autoCheck) {
        Window* dlg = findWindow(c->parent);
        if (c->control == ControlKind::CheckBox) {
            setChecked(*c, !isChecked(*c));
        } else if (dlg != nullptr && dlg->dialog) {
            checkInGroup(*dlg->dialog, control);
        }
    }
    postCommand(control);
}

void setEditTextAsUser(HWND control, const std::string& text) {
    Window* c = findWindow(control);
    if (c == nullptr || c->control != ControlKind::Edit || !c->widget || !c->widget->isEnabled()) {
        return;
    }
    focusControl(control);
    auto* e = dynamic_cast<EditWidget*>(c->widget.data());
    if (e == nullptr) {
        return;
    }
    // Typed in, a character at a time: what does not fit is refused.
    QString all = fromAnsi(text.c_str());
    QString typed;
    for (QChar ch : all) {
        if (!e->fits(typed + ch)) {
            break;
        }
        typed += ch;
    }
    e->setText(typed);
}

// ---------------------------------------------------------------------------
// The modal loop

int runModalDialog(HWND hDlg, const std::function<void()>& onStart) {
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
    for (;;) {
        d = findWindow(hDlg);
        if (d == nullptr || d->dialog->ended) {
            break;
        }
        flushDisposedWidgets();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        d = findWindow(hDlg);
        if (d == nullptr || d->dialog->ended) {
            break;
        }
        MSG msg;
        if (takeMessage(&msg, nullptr, 0, 0, true)) {
            if (msg.message == WM_QUIT) {
                // The quit request ends the dialog and is left for the
                // program's own loop.
                PostQuitMessage(msg.wParam);
                break;
            }
            TranslateMessage(&msg);
            DispatchMessage(&msg);
            continue;
        }
        waitForEvents();
    }
    d = findWindow(hDlg);
    return d ? d->dialog->result : 0;
}

}  // namespace platform::detail

using namespace platform::detail;

int DialogBox(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc) {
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
    QPoint origin;
    if (Window* o = topLevelOf(findWindow(owner))) {
        if (o->kind == WindowKind::Frame && o->client) {
            origin = o->client->mapToGlobal(QPoint(0, 0));
        } else if (o->dialog && o->dialog->clientArea) {
            origin = o->dialog->clientArea->mapToGlobal(QPoint(0, 0));
        }
    }
    HWND hDlg = createDialogWindow(owner, tmpl->caption, tmpl->style,
                                   origin + QPoint(px(tmpl->x), py(tmpl->y)),
                                   QSize(px(tmpl->cx), py(tmpl->cy)), proc, instance);
    findWindow(hDlg)->dialog->templateName = resourceLabel(templateName);
    for (int i = 0; tmpl->items != nullptr && i < tmpl->count; ++i) {
        const DLGITEMDEF& item = tmpl->items[i];
        createControl(hDlg, item.className, item.text, item.id, item.style | WS_CHILD | WS_VISIBLE,
                      QRect(px(item.x), py(item.y), px(item.cx), py(item.cy)));
    }

    bool disabledOwner = owner != nullptr && IsWindowEnabled(owner);
    if (disabledOwner) {
        EnableWindow(owner, FALSE);
    }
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
    std::string name = resourceLabel(templateName);
    int result = runModalDialog(hDlg, [hDlg, name] {
        if (const DialogHandler& handler = dialogHandler()) {
            handler(hDlg, name);
        }
    });
    if (disabledOwner && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
    }
    DestroyWindow(hDlg);
    if (IsWindow(owner)) {
        SetFocus(owner);
    }
    return result;
}

void EndDialog(HWND hDlg, int result) {
    Window* d = findWindow(hDlg);
    if (d == nullptr || !d->dialog) {
        return;
    }
    d->dialog->ended = true;
    d->dialog->result = result;
}

HWND GetDlgItem(HWND hDlg, int id) {
    Window* d = findWindow(hDlg);
    if (d == nullptr || !d->dialog) {
        return nullptr;
    }
    for (HWND h : d->dialog->controls) {
        Window* c = findWindow(h);
        if (c != nullptr && c->id == id) {
            return h;
        }
    }
    return nullptr;
}

void CheckRadioButton(HWND hDlg, int firstId, int lastId, int checkId) {
    Window* d = findWindow(hDlg);
    if (d == nullptr || !d->dialog) {
        return;
    }
    for (HWND h : d->dialog->controls) {
        Window* c = findWindow(h);
        if (c != nullptr && c->id >= firstId && c->id <= lastId) {
            setChecked(*c, c->id == checkId);
        }
    }
}

UINT IsDlgButtonChecked(HWND hDlg, int id) {
    Window* c = findWindow(GetDlgItem(hDlg, id));
    return (c != nullptr && isChecked(*c)) ? 1 : 0;
}

void CheckDlgButton(HWND hDlg, int id, UINT check) {
    if (Window* c = findWindow(GetDlgItem(hDlg, id))) {
        setChecked(*c, check != 0);
    }
}
