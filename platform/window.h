// Windows and classes: creation and destruction, the focus, and disposing of
// Qt widgets safely; the record and the table of windows are in wndtable.h.
// Private to platform/.
#pragma once

#include <QPoint>

#include "win16.h"
#include "wndtable.h"

class QWidget;

namespace platform::detail {

QPoint clientOrigin(const Window& w);  // of its client area, on the screen
void forgetWindow(HWND hwnd);          // removes the record: widgets are disposed of
void destroyAllWindows();              // silently, for reset
void destroyWindowSilently(HWND hwnd);
void noteQtFocus(QWidget* now);  // Qt moved the focus to this widget

void raiseWindow(QWidget* top);  // to the front, where the platform can

// Runs a procedure call that Qt triggered (a resize, a minimise): widgets are
// not deleted while such a call is on the stack.
LRESULT sendFromQt(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void disposeWidget(QWidget* widget);
void flushDisposedWidgets();

}  // namespace platform::detail
