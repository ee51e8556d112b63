// The program's resources: dialog templates, menus, icons and strings, found
// in its resource directory by number or by name. Private to platform/.
#pragma once

#include <QImage>
#include <cstdint>
#include <map>
#include <string>

#include "handles.h"
#include "win16.h"

namespace platform::detail {

struct IconObject {
    QImage image;
};

// The service's state, owned by the window system. Icons are made once and
// kept: by index in the directory, and the system icons by number.
struct ResourceState {
    HandleTable<IconObject> icons;
    std::map<int, HICON> programIcons;
    std::map<int, HICON> systemIcons;
};

// The system icons, numbered as on Windows (IDI_APPLICATION ... IDI_ASTERISK).
inline constexpr int kIdiApplication = 32512;
inline constexpr int kIdiHand = 32513;
inline constexpr int kIdiQuestion = 32514;
inline constexpr int kIdiExclamation = 32515;
inline constexpr int kIdiAsterisk = 32516;

// The number of a MAKEINTRESOURCE name.
inline int resourceNumber(LPCSTR name) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(name));
}

const DLGDEF* findDialogTemplate(LPCSTR name);
const QImage* iconImage(HICON icon);
HICON loadProgramIcon(LPCSTR name);      // from the program's resources, whatever the instance
std::string resourceLabel(LPCSTR name);  // "NAME" or "#n"

}  // namespace platform::detail
