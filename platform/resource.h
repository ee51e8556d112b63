// The program's resources: dialog templates, menus, icons and strings, found
// in its resource directory by number or by name. Private to platform/.
#pragma once

#include <QImage>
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

const DLGDEF* findDialogTemplate(LPCSTR name);
const QImage* iconImage(HICON icon);
HICON loadProgramIcon(LPCSTR name);      // from the program's resources, whatever the instance
std::string resourceLabel(LPCSTR name);  // "NAME" or "#n"

}  // namespace platform::detail
