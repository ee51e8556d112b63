// Controls: the widgets behind buttons, statics, icons and edits, their
// text and check marks, the focus and clicks as the user gives them, and the
// calls on dialog items.
#include "controls.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionFrame>

#include "dialog.h"
#include "dialogkeys.h"
#include "frame.h"
#include "input.h"
#include "queue.h"
#include "resource.h"
#include "text.h"
#include "window.h"

namespace platform::detail {

namespace {

constexpr DWORD kStaticTypeMask = 0x0F;

// An icon control: the icon drawn from the picture for the screen's pixels,
// made again when the dialog comes to a screen of another pixel ratio.
class IconLabel : public QLabel {
  public:
    IconLabel(HICON icon, QWidget* parent) : QLabel(parent), icon_(icon) { showIcon(); }

  protected:
    void paintEvent(QPaintEvent* e) override {
        // The image must carry the pixel ratio it was asked for; otherwise the comparison would
        // fail again and each paint would build a new one.
        if (!pixmap().isNull() && pixmap().devicePixelRatio() != devicePixelRatioF()) {
            showIcon();
        }
        QLabel::paintEvent(e);
    }

  private:
    void showIcon() {
        QImage image = iconImage(icon_, devicePixelRatioF());
        // When no image can be made, the label keeps the picture it has.
        if (!image.isNull()) {
            setPixmap(QPixmap::fromImage(image));
        }
    }
    HICON icon_;
};

LRESULT controlWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Judges by kind alone, for the focus policy set when the widget is built; canFocus also looks at
// whether the control is enabled and visible at the moment.
bool canFocusKind(ControlKind kind) {
    return isButtonKind(kind) || kind == ControlKind::Edit;
}

// Changes the mark only. QAbstractButton::setChecked does not emit clicked, so no WM_COMMAND
// follows. Push buttons, other kinds and controls whose widget is gone are passed over.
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
            // A WS_GROUP control ends the group collected so far. With A (WS_GROUP), B, C
            // (WS_GROUP), D and B clicked, reaching C finds B in {A, B} and stops. With D clicked,
            // {A, B} is dropped at C and the list ends as {C, D}.
            if (std::find(group.begin(), group.end(), findWindow(control)) != group.end()) {
                break;
            }
            group.clear();
        }
        group.push_back(c);
    }
    for (Window* c : group) {
        // A group may also hold push buttons, edits or statics; their state is left alone.
        if (c->control == ControlKind::RadioButton) {
            setChecked(*c, c->handle == control);
        }
    }
}

}  // namespace

bool canFocus(const Window& c) {
    // isVisibleTo asks whether the control would show if its window did, so the controls of a
    // dialog not yet on screen can already take the focus.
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

void postButtonNotification(HWND control) {
    Window* c = findWindow(control);
    if (c == nullptr) {
        return;
    }
    // The parent gets the control's id in wParam, and in lParam the handle as low word and
    // BN_CLICKED as high word. The keys and mouse buttons held now travel with the message.
    postInput(c->parent, WM_COMMAND, static_cast<WPARAM>(c->id),
              MAKELONG(handleValue(control), BN_CLICKED),
              currentInputKeys(QApplication::keyboardModifiers(), QApplication::mouseButtons()));
}

void focusControl(HWND control) {
    SetFocus(control);
    // Looked up only after SetFocus, so a control that is gone by then is left alone.
    Window* c = findWindow(control);
    if (c != nullptr && c->control == ControlKind::Edit) {
        if (auto* e = qobject_cast<QLineEdit*>(c->widget.data())) {
            e->selectAll();
        }
    }
}

// ---------------------------------------------------------------------------
// Widgets

EditWidget::EditWidget(bool autoScroll, QWidget* parent)
    : QLineEdit(parent), autoScroll_(autoScroll) {
    // Paste from the context menu and dropped text would change the contents without passing
    // through refuseIfTooWide, so both are switched off.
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
    // The text must fit between the two margins: with contents 100 pixels wide, text up to 96
    // pixels is accepted.
    return fontMetrics().horizontalAdvance(text) <= r.width() - 2 * kHorizontalMargin;
}

template <class F>
void EditWidget::refuseIfTooWide(F edit) {
    // The edit is carried out first and measured afterwards, because only QLineEdit knows what a
    // key does to the text. If the result is too wide, the old text is put back; setText moves the
    // cursor to the end, so its position is restored separately.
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
    // Pasting by keyboard also arrives as a key press, so a paste that makes the text too wide is
    // undone whole, not cut to fit.
    refuseIfTooWide([&] { QLineEdit::keyPressEvent(e); });
}

void EditWidget::inputMethodEvent(QInputMethodEvent* e) {
    refuseIfTooWide([&] { QLineEdit::inputMethodEvent(e); });
}

// ---------------------------------------------------------------------------
// Building

HWND createControl(HWND parent, const char* className, const char* text, int id, DWORD style,
                   QRect geometry, HICON icon) {
    Window* p = findWindow(parent);
    if (p == nullptr) {
        return nullptr;
    }
    // Only a dialog or a frame can hold controls. For another parent the function returns null
    // before a record or widget exists, so there is nothing to undo.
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
            // Button types not named above, among them BS_PUSHBUTTON and BS_DEFPUSHBUTTON, become
            // push buttons.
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
    // The record is registered before the widget is made, because the click handlers and tagWidget
    // need the handle. Ownership has moved on by then, so the record is reached through
    // findWindow.
    HWND hwnd = registerWindow(std::move(rec));
    if (hwnd == nullptr) {
        return nullptr;  // no handle left
    }
    Window& w = *findWindow(hwnd);

    QWidget* widget = nullptr;
    QString label = fromAnsi(w.text.c_str());
    switch (w.control) {
        case ControlKind::PushButton: {
            auto* b = new QPushButton(label, container);
            // In a QDialog, an auto-default button becomes the default when it gets the focus.
            // Turning that off leaves the role to the BS_DEFPUSHBUTTON button.
            b->setAutoDefault(false);
            b->setDefault((style & kButtonTypeMask) == BS_DEFPUSHBUTTON);
            // The handler holds the handle, not the record, and postControlClick looks it up at
            // each click. With b as context, the connection ends with the button.
            QObject::connect(b, &QAbstractButton::clicked, b, [hwnd] { postControlClick(hwnd); });
            widget = b;
            break;
        }
        case ControlKind::RadioButton: {
            auto* b = new PlainRadioButton(label, container);
            // Qt would otherwise treat all radio buttons in the container as one exclusive set,
            // across WS_GROUP borders, and would not let the checked one be cleared. checkInGroup
            // does the exclusion instead.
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
            // The box is a sibling of the controls it surrounds, not their parent, so it must let
            // the mouse through to those it overlaps.
            g->setAttribute(Qt::WA_TransparentForMouseEvents);
            widget = g;
            break;
        }
        case ControlKind::Static: {
            auto* l = new QLabel(container);
            // Keeps Qt from reading text with angle brackets as rich text.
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
            // An icon control shows the icon at its own size.
            widget = new IconLabel(icon ? icon : loadProgramIcon(text), container);
            // The caller's position is kept, but its width and height are replaced.
            geometry.setSize(QSize(kIconSize, kIconSize));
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
    // The label was built without text. It gets it here, so that the handling of & prefixes stays
    // in setControlText.
    if (w.control == ControlKind::Static) {
        setControlText(w, w.text);
    }
    widget->setFocusPolicy(canFocusKind(w.control) ? Qt::StrongFocus : Qt::NoFocus);
    widget->setGeometry(geometry);
    widget->setEnabled(w.enabled);
    widget->installEventFilter(dialogKeyFilter());
    // Qt keeps a child added to an already visible parent hidden until it is shown explicitly.
    widget->show();
    if (p->kind == WindowKind::Dialog && p->dialog) {
        // The list is in creation order, which decides where checkInGroup sees a group begin and
        // end and which control GetDlgItem finds first.
        p->dialog->controls.push_back(hwnd);
    }
    return hwnd;
}

// ---------------------------------------------------------------------------
// Control text, focus and clicks

void setControlText(Window& w, const std::string& text) {
    // The record keeps the text as given, & included, even where the widget shows it stripped; an
    // icon's text is kept here only.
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
                l->setText((w.style & kSsNoPrefix) ? qt : withoutMnemonics(qt));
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
    // What the user types reaches the widget but not the record, so an edit's text is read from
    // the widget while that exists.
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
    // Looked up again because moving the focus may have ended the control.
    if ((c = findWindow(control)) == nullptr) {
        return;
    }
    // The mark changes before the notification is posted, so a handler that asks
    // IsDlgButtonChecked sees the new state. Without autoCheck only the notification goes out, and
    // setting the mark is left to whoever handles it.
    if (c->autoCheck) {
        Window* dlg = findWindow(c->parent);
        if (c->control == ControlKind::CheckBox) {
            setChecked(*c, !isChecked(*c));
        } else if (dlg != nullptr && dlg->dialog) {
            checkInGroup(*dlg->dialog, control);
        }
    }
    postButtonNotification(control);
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
        // Stops at the first character that does not fit, even if a narrower one follows: where
        // "ABC" fits and "ABCD" does not, "ABCDi" leaves "ABC". An empty text empties the edit.
        if (!e->fits(typed + ch)) {
            break;
        }
        typed += ch;
    }
    e->setText(typed);
}

}  // namespace platform::detail

using namespace platform::detail;

HWND GetDlgItem(HWND hDlg, int id) {
    Window* d = findWindow(hDlg);
    if (d == nullptr || !d->dialog) {
        return nullptr;
    }
    for (HWND h : d->dialog->controls) {
        Window* c = findWindow(h);
        // If two controls share an id, the one created first is returned.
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
        // The range goes by id, not by WS_GROUP. With 10 to 12 and checkId 11, 11 is checked and
        // 10 and 12 are cleared; a checkId outside the range clears them all. Check boxes in the
        // range are changed too.
        if (c != nullptr && c->id >= firstId && c->id <= lastId) {
            setChecked(*c, c->id == checkId);
        }
    }
}

UINT IsDlgButtonChecked(HWND hDlg, int id) {
    Window* c = findWindow(GetDlgItem(hDlg, id));
    // Gives 0 for a push button as well, since isChecked accepts only radio buttons and check
    // boxes.
    return (c != nullptr && isChecked(*c)) ? 1 : 0;
}

void CheckDlgButton(HWND hDlg, int id, UINT check) {
    if (Window* c = findWindow(GetDlgItem(hDlg, id))) {
        // A nonzero value of any size checks the button. The other radio buttons of its group keep
        // their marks; CheckRadioButton is the call that clears them.
        setChecked(*c, check != 0);
    }
}
