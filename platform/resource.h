// The program's resources: dialog templates, menus, icons and strings, found
// in its resource directory by number or by name. Private to platform/.
#pragma once

#include <QIcon>
#include <QImage>
#include <cstdint>
#include <map>
#include <string>

#include "handles.h"
#include "win16.h"

namespace platform::detail {

// The side of an icon in the program's pixels.
inline constexpr int kIconSize = 32;

// An icon: the program's pictures of it by their size in pixels, or the
// system's icon, which Qt draws at any size; and the images made from them,
// by size, as they are drawn.
struct IconObject {
    std::map<int, const ICONIMAGE*> pictures;
    QIcon system;
    std::map<int, QImage> images;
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
bool isIcon(HICON icon);
// The icon as drawn where a pixel of the program is `ratio` pixels of the
// screen: an image of 32 * ratio pixels (rounded) whose device pixel ratio
// makes it 32 x 32 of the program's pixels, made from the picture of that
// size, else from the smallest larger one; null when there is no icon.
QImage iconImage(HICON icon, qreal ratio);
// Every picture of the icon, for the window system (a window's icon).
QIcon iconPictures(HICON icon);
HICON loadProgramIcon(LPCSTR name);      // from the program's resources, whatever the instance
std::string resourceLabel(LPCSTR name);  // "NAME" or "#n"

}  // namespace platform::detail
