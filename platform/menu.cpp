// Menus: the item tree behind an HMENU, the calls that check, grey and look
// up its items, and the Qt menu bar that shows a window's menu. A pick
// posts WM_COMMAND as input.
#include "menu.h"

#include <QApplication>
#include <QMenuBar>

#include "cursor.h"
#include "frame.h"
#include "input.h"
#include "system.h"
#include "text.h"
#include "window.h"

namespace platform::detail {

namespace {

// Stores every menu as a handle table entry whose popup items name their submenus by handle, and
// mirrors a frame's menu into Qt actions. buildMenu creates the tree; buildMenuBar walks it and
// records a binding of menu handle, item index and action for each item that is not a separator.
// State changes go into the item flags first, and the bindings then carry them to the actions. A
// click travels the other way: onPick finds the item again from handle and index before it posts
// anything. Because links are handles and not pointers, they are looked up at each use.
HandleTable<Menu>& menus() {
    return windowSystem().menus().menus;
}

constexpr UINT kStateFlags = MF_CHECKED | MF_GRAYED | MF_DISABLED;

// Popups and separators keep the id from their definition too, so a search by id has to exclude
// them with this test.
bool isCommand(const MenuItem& item) {
    return (item.flags & (MF_POPUP | MF_SEPARATOR)) == 0;
}

bool isEnabled(const MenuItem& item) {
    return (item.flags & (MF_GRAYED | MF_DISABLED)) == 0;
}

// The item named by command (searching every popup) or by position.
MenuItem* findItem(HMENU menu, UINT item, UINT flags, HMENU* holder = nullptr) {
    Menu* m = menus().find(menu);
    if (m == nullptr) {
        return nullptr;
    }
    // A position counts within this one menu, separators included, and is not carried into popups.
    if ((flags & MF_BYPOSITION) != 0) {
        if (item >= m->items.size()) {
            return nullptr;
        }
        if (holder) {
            *holder = menu;
        }
        return &m->items[item];
    }
    // Depth first in item order, so with duplicate ids the first one met wins. Disabled items are
    // found as well; pickAllowed is the search that skips them.
    for (MenuItem& it : m->items) {
        if (isCommand(it) && it.id == item) {
            if (holder) {
                *holder = menu;
            }
            return &it;
        }
        if ((it.flags & MF_POPUP) != 0) {
            if (MenuItem* found = findItem(it.popup, item, MF_BYCOMMAND, holder)) {
                return found;
            }
        }
    }
    return nullptr;
}

// Sets the state bits of `mask` as flags has them; the bits they had
// before, or -1 when there is no such item.
int setItemState(HMENU menu, UINT item, UINT flags, UINT mask) {
    HMENU holder = nullptr;
    MenuItem* it = findItem(menu, item, flags, &holder);
    if (it == nullptr) {
        return -1;
    }
    int previous = static_cast<int>(it->flags & mask);
    // The mask keeps lookup bits such as MF_BYPOSITION out of the stored flags. Greying a checked
    // item by position, with MF_BYPOSITION | MF_GRAYED, leaves MF_CHECKED | MF_GRAYED and returns
    // 0, as neither masked bit was set before.
    it->flags = (it->flags & ~mask) | (flags & mask);
    // The holder may be a nested popup and not the menu that was passed in; syncMenuBars climbs
    // from it to the top.
    syncMenuBars(holder);
    return previous;
}

void applyState(QAction* action, const MenuItem& item) {
    action->setEnabled(isEnabled(item));
    if (isCommand(item)) {
        // Only a checked item shows a mark; an unchecked one shows nothing.
        bool checked = (item.flags & MF_CHECKED) != 0;
        action->setCheckable(checked);
        action->setChecked(checked);
    }
}

void syncView(Window& w) {
    if (!w.menuView) {
        return;
    }
    for (const MenuBinding& b : w.menuView->bindings) {
        Menu* m = menus().find(b.menu);
        // A binding can outlive its menu or its action, so both are tested before use and a dead
        // one is skipped.
        if (m != nullptr && b.index < m->items.size() && b.action) {
            applyState(b.action, m->items[b.index]);
        }
    }
}

void onPick(HWND hwnd, HMENU menu, size_t index) {
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return;
    }
    syncView(*w);  // a checkable action has just toggled itself; the item says what holds
    Menu* m = menus().find(menu);
    if (m == nullptr || index >= m->items.size() || !isEnabled(m->items[index])) {
        return;
    }
    // Menu picks are dropped while some window holds the mouse capture or this frame takes no
    // input, as under a modal dialog.
    if (captureWindow() != nullptr || inputBlocked(hwnd)) {
        return;
    }
    // The lParam of 0 marks the command as coming from a menu, since a control would put its
    // handle there. The key state is the one at the moment of the pick.
    postInput(hwnd, WM_COMMAND, static_cast<WPARAM>(m->items[index].id), 0,
              currentInputKeys(QApplication::keyboardModifiers(), QApplication::mouseButtons()));
}

// A template because the menu bar at the top and the QMenu popups below it are filled by the same
// recursion. Each popup is a child of its target, so deleting the bar deletes them all.
template <class Container>
void fill(Container* target, HMENU menu, HWND hwnd, MenuBarView& view) {
    Menu* m = menus().find(menu);
    if (m == nullptr) {
        return;
    }
    for (size_t i = 0; i < m->items.size(); ++i) {
        const MenuItem& item = m->items[i];
        QString text = fromAnsi(item.text.c_str());
        // A separator gets no binding but still uses up an index: Open, separator, Exit gives
        // bindings with indexes 0 and 2, matching the item positions.
        if ((item.flags & MF_SEPARATOR) != 0) {
            target->addSeparator();
            continue;
        }
        QAction* action = nullptr;
        if ((item.flags & MF_POPUP) != 0) {
            auto* popup = new QMenu(text, target);
            fill(popup, item.popup, hwnd, view);
            action = target->addMenu(popup);
        } else {
            action = target->addAction(text);
            // The lambda holds handles and an index, never a Menu pointer, so a pick that arrives
            // after the menu is gone finds no item instead of touching freed memory.
            QObject::connect(action, &QAction::triggered, action,
                             [hwnd, menu, i] { onPick(hwnd, menu, i); });
        }
        applyState(action, item);
        view.bindings.push_back(MenuBinding{menu, i, action});
    }
}

bool pickAllowed(HMENU menu, UINT id) {
    Menu* m = menus().find(menu);
    if (m == nullptr) {
        return false;
    }
    for (const MenuItem& it : m->items) {
        // A disabled popup hides its whole subtree: an enabled command below a greyed popup is not
        // allowed. A disabled duplicate does not stop the search for an enabled one.
        if (!isEnabled(it)) {
            continue;
        }
        if (isCommand(it) && it.id == id) {
            return true;
        }
        if ((it.flags & MF_POPUP) != 0 && pickAllowed(it.popup, id)) {
            return true;
        }
    }
    return false;
}

}  // namespace

HMENU buildMenu(const MENUITEMDEF* items, int count) {
    auto menu = std::make_unique<Menu>();
    // The pointer stays good while the recursion below adds more menus, because the table may move
    // its entries but not the Menu objects they own.
    Menu* raw = menu.get();
    HMENU h = makeHandle<HMENU>(menus().add(std::move(menu)));
    if (h == nullptr) {
        return nullptr;  // no handle left
    }
    // Null items or a count of zero still give a valid, empty menu.
    for (int i = 0; items != nullptr && i < count; ++i) {
        const MENUITEMDEF& def = items[i];
        MenuItem item;
        item.text = def.text ? def.text : "";
        item.id = def.id;
        item.flags = def.flags & (kStateFlags | MF_POPUP | MF_SEPARATOR);
        if (def.text == nullptr && (item.flags & MF_POPUP) == 0) {
            item.flags |= MF_SEPARATOR;
        }
        if ((item.flags & MF_POPUP) != 0) {
            item.popup = buildMenu(def.popup, def.popupCount);
            if (item.popup == nullptr) {
                // The failed popup has already cleaned up after itself, and this item is not in
                // the list yet, so the call frees just the popups attached earlier and the menu
                // itself.
                destroyMenuTree(h);  // the whole menu or none of it
                return nullptr;
            }
            // The link can only be set now, after the popup was built; syncMenuBars needs it to
            // find the top menu.
            menus().find(item.popup)->parent = h;
        }
        raw->items.push_back(std::move(item));
    }
    return h;
}

void buildMenuBar(Window& w) {
    if (w.menuBar) {
        // The bar goes through disposeWidget and not delete, since a procedure call that Qt
        // triggered may still be on the stack.
        disposeWidget(w.menuBar);
        w.menuBar = nullptr;
    }
    w.menuView.reset();
    if (menus().find(w.menu) == nullptr) {
        w.menu = nullptr;
        return;
    }
    auto* bar = new QMenuBar(w.widget);
    bar->setNativeMenuBar(false);
    w.menuBar = bar;
    w.menuView = std::make_unique<MenuBarView>();
    fill(bar, w.menu, w.handle, *w.menuView);
    // Qt leaves a child widget hidden when it is added to a parent already on screen, so the bar
    // must be shown explicitly.
    bar->show();
}

void syncMenuBars(HMENU changed) {
    HMENU root = changed;
    while (Menu* m = menus().find(root)) {
        if (menus().find(m->parent) == nullptr) {
            break;
        }
        root = m->parent;
    }
    // More than one frame may use the same menu, so the search does not stop at the first match.
    for (HWND h : allWindows()) {
        Window* w = findWindow(h);
        if (w != nullptr && w->kind == WindowKind::Frame && w->menu == root) {
            syncView(*w);
        }
    }
}

bool menuPickAllowed(HMENU bar, UINT id) {
    return pickAllowed(bar, id);
}

void destroyMenuTree(HMENU menu) {
    Menu* m = menus().find(menu);
    if (m == nullptr) {
        return;
    }
    // Popups go first, while the items that name them still exist.
    for (const MenuItem& it : m->items) {
        if (it.popup != nullptr) {
            destroyMenuTree(it.popup);
        }
    }
    menus().take(menu);
}

std::string menuText(HMENU menu, UINT id) {
    const MenuItem* it = findItem(menu, id, MF_BYCOMMAND);
    return it ? it->text : std::string();
}

}  // namespace platform::detail

using namespace platform::detail;

HMENU GetMenu(HWND hwnd) {
    Window* w = findWindow(hwnd);
    // The window keeps its menu handle when the menu is destroyed, hence the lookup before the
    // handle is given out.
    if (w == nullptr || w->kind != WindowKind::Frame || menus().find(w->menu) == nullptr) {
        return nullptr;
    }
    return w->menu;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
    Window* w = findWindow(hwnd);
    if (w == nullptr || w->kind != WindowKind::Frame) {
        return FALSE;
    }
    // Tested before the window changes, so a bad handle leaves the current bar in place. Null is
    // accepted and removes the bar; the previous menu is not destroyed here.
    if (menu != nullptr && menus().find(menu) == nullptr) {
        return FALSE;
    }
    w->menu = menu;
    buildMenuBar(*w);
    layoutFrame(hwnd);  // the bar's height may change the client area
    return TRUE;
}

void DrawMenuBar(HWND hwnd) {
    Window* w = findWindow(hwnd);
    if (w != nullptr && w->kind == WindowKind::Frame) {
        syncView(*w);
    }
}

int CheckMenuItem(HMENU menu, UINT item, UINT flags) {
    return setItemState(menu, item, flags, MF_CHECKED);
}

int EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    // Both bits are replaced together, so flags with neither of them enable the item fully,
    // whichever had disabled it.
    return setItemState(menu, item, flags, MF_GRAYED | MF_DISABLED);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    MenuItem* it = findItem(menu, item, flags);
    if (it == nullptr) {
        return static_cast<UINT>(-1);
    }
    UINT state = it->flags & (kStateFlags | MF_SEPARATOR);
    // Reached only by position, as a lookup by command never returns a popup. An enabled popup
    // with 3 items gives MF_POPUP | 0x300.
    if ((it->flags & MF_POPUP) != 0) {
        // A popup: its item count in the high byte, as Windows has it.
        Menu* sub = menus().find(it->popup);
        state |= MF_POPUP | (static_cast<UINT>(sub ? sub->items.size() : 0) << 8);
    }
    return state;
}

HMENU GetSubMenu(HMENU menu, int position) {
    Menu* m = menus().find(menu);
    if (m == nullptr || position < 0 || static_cast<size_t>(position) >= m->items.size()) {
        return nullptr;
    }
    HMENU sub = m->items[static_cast<size_t>(position)].popup;
    return menus().find(sub) ? sub : nullptr;
}
