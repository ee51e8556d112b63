// Looks resources up in ResourceDirectory the way the program asks for them:
// by number, or by name without regard to case.
#pragma once

#include <strings.h>

#include <span>
#include <string>

#include "win16.h"

namespace restest {

// A null on either side counts as no match, even null against null, so an entry without a name is
// passed over and strcasecmp is not handed a null pointer.
inline bool SameName(LPCSTR a, LPCSTR b) {
    return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

// Building a std::string from a null pointer is undefined, so a missing text becomes "(null)" and
// can still be compared or printed.
inline std::string Text(LPCSTR text) {
    return text == nullptr ? "(null)" : text;
}

// The span borrows the directory's own array and copies nothing, so pointers taken from it point
// at the real entries.
inline std::span<const MENUDEF> Menus() {
    return {ResourceDirectory.menus, static_cast<std::size_t>(ResourceDirectory.menuCount)};
}
inline std::span<const DLGDEF> Dialogs() {
    return {ResourceDirectory.dialogs, static_cast<std::size_t>(ResourceDirectory.dialogCount)};
}
inline std::span<const STRINGDEF> Strings() {
    return {ResourceDirectory.strings, static_cast<std::size_t>(ResourceDirectory.stringCount)};
}
inline std::span<const ICONDEF> Icons() {
    return {ResourceDirectory.icons, static_cast<std::size_t>(ResourceDirectory.iconCount)};
}

inline std::span<const MENUITEMDEF> Items(const MENUDEF& menu) {
    return {menu.items, static_cast<std::size_t>(menu.count)};
}
// Goes one level down with the same call as for a menu, which lets a recursive walk treat the bar
// and its submenus alike.
inline std::span<const MENUITEMDEF> Items(const MENUITEMDEF& popup) {
    return {popup.popup, static_cast<std::size_t>(popup.popupCount)};
}
inline std::span<const DLGITEMDEF> Items(const DLGDEF& dialog) {
    return {dialog.items, static_cast<std::size_t>(dialog.count)};
}

// The loop variable is a reference, so the result is the address of the table entry itself and two
// lookups can be compared by pointer. The first match wins; null means none.
inline const MENUDEF* FindMenu(LPCSTR name) {
    for (const MENUDEF& menu : Menus()) {
        if (SameName(menu.name, name)) {
            return &menu;
        }
    }
    return nullptr;
}

inline const DLGDEF* FindDialog(WORD number) {
    for (const DLGDEF& dialog : Dialogs()) {
        if (dialog.number == number) {
            return &dialog;
        }
    }
    return nullptr;
}

inline const DLGDEF* FindDialog(LPCSTR name) {
    for (const DLGDEF& dialog : Dialogs()) {
        if (SameName(dialog.name, name)) {
            return &dialog;
        }
    }
    return nullptr;
}

inline const STRINGDEF* FindString(UINT id) {
    for (const STRINGDEF& s : Strings()) {
        if (s.id == id) {
            return &s;
        }
    }
    return nullptr;
}

inline const ICONDEF* FindIcon(LPCSTR name) {
    for (const ICONDEF& icon : Icons()) {
        if (SameName(icon.name, name)) {
            return &icon;
        }
    }
    return nullptr;
}

}  // namespace restest
