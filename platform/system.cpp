// The window system's one object: it owns every service's state, makes it
// anew on reset and lets it go before Qt does.
#include "system.h"

#include <QApplication>
#include <QWidget>

#include "cursor.h"
#include "fonts.h"
#include "handles.h"
#include "help.h"
#include "input.h"
#include "menu.h"
#include "msgbox.h"
#include "paint.h"
#include "queue.h"
#include "resource.h"
#include "syscolors.h"
#include "window.h"

namespace platform::detail {

// Every service's state. The handle pool comes first, so that it is made
// before and goes after the tables that take their values from it.
struct WindowSystem::Services {
    HandlePool handles;
    WindowState windows;
    QueueState queue;
    InputState input;
    CursorState cursor;
    PaintState paint;
    FontState fonts;
    ColorState colors;
    MenuState menus;
    ResourceState resources;
    MessageBoxState messageBoxes;
    HelpState help;  // the help window goes with the rest
};

WindowSystem::WindowSystem() : services_(std::make_unique<Services>()) {}
WindowSystem::~WindowSystem() = default;

HandlePool& WindowSystem::handles() {
    return services_->handles;
}
WindowState& WindowSystem::windows() {
    return services_->windows;
}
QueueState& WindowSystem::queue() {
    return services_->queue;
}
InputState& WindowSystem::input() {
    return services_->input;
}
CursorState& WindowSystem::cursor() {
    return services_->cursor;
}
PaintState& WindowSystem::paint() {
    return services_->paint;
}
FontState& WindowSystem::fonts() {
    return services_->fonts;
}
ColorState& WindowSystem::colors() {
    return services_->colors;
}
MenuState& WindowSystem::menus() {
    return services_->menus;
}
ResourceState& WindowSystem::resources() {
    return services_->resources;
}
MessageBoxState& WindowSystem::messageBoxes() {
    return services_->messageBoxes;
}
HelpState& WindowSystem::help() {
    return services_->help;
}

void WindowSystem::reset() {
    // Windows go first, the calls they make on the way (timers, menus, the
    // capture) still finding the state they need; then all of it is made anew.
    destroyAllWindows();
    services_ = std::make_unique<Services>();
    applyPalette();
}

void WindowSystem::shutdown() {
    destroyAllWindows();
    services_ = std::make_unique<Services>();
}

WindowSystem& windowSystem() {
    static WindowSystem system;
    return system;
}

void ensureInit() {
    static bool done = false;
    if (done || qApp == nullptr) {
        return;
    }
    done = true;
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setFont(systemFont());
    applyPalette();
    installInputFilter();
    QObject::connect(qApp, &QApplication::focusChanged, qApp,
                     [](QWidget* /*old*/, QWidget* now) { noteQtFocus(now); });
    // Windows, timers and the cursor go before Qt itself does.
    qAddPostRoutine([] { windowSystem().shutdown(); });
}

}  // namespace platform::detail
