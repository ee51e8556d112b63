// The dialog manager's keys: Tab and Shift+Tab, Enter, Escape and the
// mnemonics, seen before the control that has the focus. Private to
// platform/.
#pragma once

class QObject;

namespace platform::detail {

// The filter that every dialog and control widget gets installed.
QObject* dialogKeyFilter();

}  // namespace platform::detail
