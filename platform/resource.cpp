// The program's resources: strings, icons, menus and dialog templates, found
// in its resource directory by number or by name (without regard to case).
#include "resource.h"

#include <strings.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QStyle>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cursor.h"
#include "menu.h"
#include "system.h"
#include "text.h"

// A program that has no resources links without them: the directory is
// looked for, not required.
extern const RESOURCEDIR ResourceDirectory __attribute__((weak));

namespace platform::detail {

namespace {

// The symbol is weak, so in a program that links no resources its address is null. Lookups here
// test the result for null before they read a table from it.
const RESOURCEDIR* directory() {
    return &ResourceDirectory;
}

HandleTable<IconObject>& icons() {
    return windowSystem().resources().icons;
}

std::map<int, HICON>& programIcons() {
    return windowSystem().resources().programIcons;
}

std::map<int, HICON>& systemIcons() {
    return windowSystem().resources().systemIcons;
}

// Does a request (MAKEINTRESOURCE(n), "#n" or a name) name this resource?
bool names(LPCSTR request, WORD number, LPCSTR name) {
    // MAKEINTRESOURCE(0) is a null pointer too, so it matches nothing here, while "#0" can still
    // ask for number 0.
    if (request == nullptr) {
        return false;
    }
    // A numeric request is a number in place of an address. This test has to come before
    // request[0] is read, or that number would be dereferenced.
    if (IS_INTRESOURCE(request)) {
        return resourceNumber(request) == number;
    }
    if (request[0] == '#') {
        return std::atoi(request + 1) == number;
    }
    // A resource with a null name can be reached by its number only.
    return name != nullptr && strcasecmp(request, name) == 0;
}

HICON addIcon(std::unique_ptr<IconObject> obj) {
    return makeHandle<HICON>(icons().add(std::move(obj)));
}

// Gives a null image when the picture has no data or Qt cannot read it; callers test for that with
// isNull().
QImage decoded(const ICONIMAGE& picture) {
    QImage image;
    if (picture.data != nullptr) {
        image.loadFromData(picture.data, static_cast<int>(picture.length));
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The icon at n x n pixels: its picture of that size, else the smallest
// larger one (else the largest) scaled to it; the system's icon as Qt draws
// it at that size.
QImage imageOfSize(const IconObject& obj, int n) {
    QImage image;
    if (!obj.system.isNull()) {
        // The ratio of 1.0 makes n count real pixels, whatever the screen's scaling. Qt may still
        // give a smaller pixmap than asked for, which the scaling below evens out.
        image = obj.system.pixmap(QSize(n, n), 1.0).toImage();
    } else if (!obj.pictures.empty()) {
        // With pictures of 16, 32 and 48, n = 40 finds 48 and shrinks it; n = 64 finds end() and
        // enlarges the last, 48. The map must not be empty here, since rbegin() is dereferenced.
        auto it = obj.pictures.lower_bound(n);
        image = decoded(*(it != obj.pictures.end() ? it->second : obj.pictures.rbegin()->second));
    }
    if (image.isNull()) {
        return image;
    }
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.size() != QSize(n, n)) {
        image = image.scaled(n, n, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

HICON systemIcon(int number) {
    auto& cache = systemIcons();
    if (auto it = cache.find(number); it != cache.end()) {
        return it->second;
    }
    // Nothing is cached on this path, so a call made before the application object exists does not
    // spoil a later one.
    if (qApp == nullptr) {
        return nullptr;
    }
    QStyle::StandardPixmap which;
    switch (number) {
        case kIdiApplication:
            which = QStyle::SP_DesktopIcon;
            break;
        case kIdiHand:
            which = QStyle::SP_MessageBoxCritical;
            break;
        case kIdiQuestion:
            which = QStyle::SP_MessageBoxQuestion;
            break;
        case kIdiExclamation:
            which = QStyle::SP_MessageBoxWarning;
            break;
        case kIdiAsterisk:
            which = QStyle::SP_MessageBoxInformation;
            break;
        default:
            return nullptr;
    }
    auto obj = std::make_unique<IconObject>();
    obj->system = QApplication::style()->standardIcon(which);
    if (obj->system.isNull()) {
        return nullptr;
    }
    HICON h = addIcon(std::move(obj));
    if (h != nullptr) {
        cache[number] = h;
    }
    return h;
}

}  // namespace

// The first match in directory order wins. The result points into the directory itself, so callers
// must not free it.
const DLGDEF* findDialogTemplate(LPCSTR name) {
    const RESOURCEDIR* dir = directory();
    if (dir == nullptr || dir->dialogs == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < dir->dialogCount; ++i) {
        if (names(name, dir->dialogs[i].number, dir->dialogs[i].name)) {
            return &dir->dialogs[i];
        }
    }
    return nullptr;
}

const MENUDEF* findMenuTemplate(LPCSTR name) {
    const RESOURCEDIR* dir = directory();
    if (dir == nullptr || dir->menus == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < dir->menuCount; ++i) {
        if (names(name, dir->menus[i].number, dir->menus[i].name)) {
            return &dir->menus[i];
        }
    }
    return nullptr;
}

bool isIcon(HICON icon) {
    return icons().find(icon) != nullptr;
}

QImage iconImage(HICON icon, qreal ratio) {
    IconObject* obj = icons().find(icon);
    if (obj == nullptr) {
        return QImage();
    }
    // The side is rounded to whole pixels and kept at 1 or more: a ratio of 1.3 gives 41.6, so 42.
    int n = std::max(1, qRound(kIconSize * ratio));
    auto it = obj->images.find(n);
    if (it == obj->images.end()) {
        QImage image = imageOfSize(*obj, n);
        // A failure is returned but not stored, so the next call tries again.
        if (image.isNull()) {
            return image;
        }
        // Taken from the rounded side, not from ratio: 42 / 32 = 1.3125, and 42 pixels at that
        // ratio are exactly 32 of the program's. With 1.3 itself the icon would come out slightly
        // larger than 32.
        image.setDevicePixelRatio(static_cast<qreal>(n) / kIconSize);
        it = obj->images.emplace(n, image).first;
    }
    return it->second;
}

QIcon iconPictures(HICON icon) {
    const IconObject* obj = icons().find(icon);
    if (obj == nullptr) {
        return QIcon();
    }
    if (!obj->system.isNull()) {
        return obj->system;
    }
    QIcon all;
    for (const auto& [size, picture] : obj->pictures) {
        // A picture that cannot be decoded is left out; the others still go into the icon.
        QImage image = decoded(*picture);
        if (!image.isNull()) {
            all.addPixmap(QPixmap::fromImage(image));
        }
    }
    return all;
}

HICON loadProgramIcon(LPCSTR name) {
    const RESOURCEDIR* dir = directory();
    if (name == nullptr || dir == nullptr || dir->icons == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < dir->iconCount; ++i) {
        const ICONDEF& def = dir->icons[i];
        if (!names(name, def.number, def.name)) {
            continue;
        }
        // The key is the index in the directory, not the request, so asking by number, by "#n" or
        // by name gives the same handle.
        auto& cache = programIcons();
        if (auto it = cache.find(i); it != cache.end()) {
            return it->second;
        }
        auto obj = std::make_unique<IconObject>();
        for (int k = 0; def.images != nullptr && k < def.imageCount; ++k) {
            if (def.images[k].size > 0) {
                // emplace keeps the first picture when two have the same size. The map holds
                // pointers into the directory, not copies.
                obj->pictures.emplace(def.images[k].size, &def.images[k]);
            }
        }
        // Its pictures are decoded as they are needed; one that cannot be
        // is no icon.
        QImage base = imageOfSize(*obj, kIconSize);
        if (base.isNull()) {
            return nullptr;
        }
        // Stored under the key iconImage looks up at ratio 1, so this first decoding is not
        // repeated. The image's default device pixel ratio of 1 already equals 32 / 32.
        obj->images.emplace(kIconSize, base);
        HICON h = addIcon(std::move(obj));
        if (h != nullptr) {
            cache[i] = h;
        }
        return h;
    }
    return nullptr;
}

std::string resourceLabel(LPCSTR name) {
    if (name == nullptr) {
        return std::string();
    }
    // Must come before the conversion to a string, which would read memory at the number as if it
    // were an address. MAKEINTRESOURCE(7) becomes "#7".
    if (IS_INTRESOURCE(name)) {
        return "#" + std::to_string(resourceNumber(name));
    }
    return name;
}

}  // namespace platform::detail

using namespace platform::detail;

int LoadString(HINSTANCE /*instance*/, UINT id, LPSTR buffer, int size) {
    const RESOURCEDIR* dir = directory();
    if (dir != nullptr && dir->strings != nullptr) {
        for (int i = 0; i < dir->stringCount; ++i) {
            // An entry with the right id but no text is passed over and the search goes on. An id
            // not found ends as an empty string given to copyOut.
            if (dir->strings[i].id == id && dir->strings[i].text != nullptr) {
                return copyOut(dir->strings[i].text, buffer, size);
            }
        }
    }
    return copyOut("", buffer, size);
}

HICON LoadIcon(HINSTANCE instance, LPCSTR name) {
    if (name == nullptr) {
        return nullptr;
    }
    // A null instance asks for the system's icons, which are known by number only; a textual name,
    // even "#32512", gets null. Any other instance means the program's own directory.
    if (instance == nullptr) {
        return IS_INTRESOURCE(name) ? systemIcon(resourceNumber(name)) : nullptr;
    }
    return loadProgramIcon(name);
}

HCURSOR LoadCursor(HINSTANCE /*instance*/, LPCSTR name) {
    // The program has no cursors of its own; the system's are known by number.
    return systemCursor(name);
}

HMENU LoadMenu(HINSTANCE /*instance*/, LPCSTR name) {
    const MENUDEF* def = findMenuTemplate(name);
    // Nothing is cached here, unlike with icons: each call that finds a template runs buildMenu
    // again.
    return def ? buildMenu(def->items, def->count) : nullptr;
}
