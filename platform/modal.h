// The modal loop of dialogs and message boxes. Private to platform/.
#pragma once

#include <functional>

#include "win16.h"

namespace platform::detail {

// Runs a dialog modally until EndDialog: the window that has the focus is
// sent WM_CANCELMODE first, the dialog's owner is disabled meanwhile,
// `prepare` runs once the owner is (the focus is set there), the dialog is
// shown, `onStart` runs from inside the loop, and every message of the
// program is dispatched. Afterwards the owner is enabled again, the dialog
// destroyed and the focus handed to `focusAfter`. Returns the dialog's result.
int runModal(HWND dialog, HWND owner, HWND focusAfter, const std::function<void()>& prepare,
             const std::function<void()>& onStart);

}  // namespace platform::detail
