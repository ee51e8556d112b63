// Menus: the item tree behind an HMENU and the Qt menu bar that shows a
// window's menu. Private to platform/.
#pragma once

#include <QAction>
#include <QPointer>
#include <cstddef>
#include <string>
#include <vector>

#include "handles.h"
#include "win16.h"

namespace platform::detail {

struct Window;

struct MenuItem {
    std::string text;
    UINT id = 0;
    UINT flags = 0;
    HMENU popup = nullptr;
};

struct Menu {
    std::vector<MenuItem> items;
    HMENU parent = nullptr;  // the menu that holds this one as a popup
};

// The service's state, owned by the window system.
struct MenuState {
    HandleTable<Menu> menus;
};

// The Qt actions that show the items of a window's menu bar.
struct MenuBinding {
    HMENU menu;    // the menu that holds the item
    size_t index;  // its position there
    QPointer<QAction> action;
};
struct MenuBarView {
    std::vector<MenuBinding> bindings;
};

HMENU buildMenu(const MENUITEMDEF* items, int count);
void buildMenuBar(Window& w);  // (re)creates the Qt menu bar from w.menu
void syncMenuBars(HMENU changed);
bool menuPickAllowed(HMENU bar, UINT id);
void destroyMenuTree(HMENU menu);
std::string menuText(HMENU menu, UINT id);

}  // namespace platform::detail
