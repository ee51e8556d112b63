// Controls: buttons, statics, icons and edits, the Qt widgets behind them,
// their text, check marks, focus and clicks, and the calls on dialog items.
// Private to platform/.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QRect>
#include <string>

#include "win16.h"
#include "window.h"

namespace platform::detail {

inline constexpr DWORD kButtonTypeMask = 0x0F;  // the BS_ type of a button's style
inline constexpr DWORD kSsNoPrefix = 0x80;      // SS_NOPREFIX: & is shown as it stands

// Buttons that do not change their own check mark: a click only notifies
// the dialog, which checks them with CheckRadioButton or CheckDlgButton.
class PlainRadioButton : public QRadioButton {
  public:
    using QRadioButton::QRadioButton;

  protected:
    void nextCheckState() override {}
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

class PlainCheckBox : public QCheckBox {
  public:
    using QCheckBox::QCheckBox;

  protected:
    void nextCheckState() override {}
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// An edit field. Without automatic horizontal scrolling the text cannot grow
// past the field's width: a change that would not fit is refused.
class EditWidget : public QLineEdit {
  public:
    EditWidget(bool autoScroll, QWidget* parent);
    bool fits(const QString& text) const;

  protected:
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;

  private:
    template <class F>
    void refuseIfTooWide(F edit);
    bool autoScroll_;
};

// A control in a dialog (or in a window's client area), at pixel geometry.
HWND createControl(HWND dialog, const char* className, const char* text, int id, DWORD style,
                   QRect geometry, HICON icon = nullptr);
void setControlText(Window& w, const std::string& text);
std::string controlText(const Window& w);

bool isButtonKind(ControlKind kind);
bool canFocus(const Window& c);   // enabled, shown, and of a kind that takes the focus
bool isTabStop(const Window& c);  // ... and WS_TABSTOP
void focusControl(HWND control);  // an edit's text is selected as it gets the focus
// A button's BN_CLICKED, posted to its dialog like the click that made it.
void postButtonNotification(HWND control);
// Clicks a button as the user would: it takes the focus, an automatic button
// checks itself, and the dialog is notified.
void postControlClick(HWND control);
void setEditTextAsUser(HWND control, const std::string& text);  // typed in, as far as it fits

}  // namespace platform::detail
