// The window system: the one object that owns the state of every service
// (each service keeps its own state struct, declared in its own header), the
// hook slots a driver of the platform may fill, and the Qt set-up done once
// per application. Private to platform/.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "win16.h"

namespace platform::detail {

struct HandlePool;
struct WindowState;
struct QueueState;
struct InputState;
struct CursorState;
struct PaintState;
struct FontState;
struct ColorState;
struct MenuState;
struct ResourceState;
struct MessageBoxState;
struct HelpState;

// Slots a driver of the platform (tests, benchmarks) may fill. The platform
// calls what is there and knows nothing of who filled it.
struct Hooks {
    // Called once a message box is up and its modal loop runs; the result is
    // the button pressed (IDOK, IDCANCEL ...).
    std::function<int(HWND owner, const std::string& text, const std::string& caption, UINT type)>
        messageBox;
    // Called once a DialogBox's modal loop runs, right after WM_INITDIALOG,
    // with the dialog and its template's name ("#n" for a number).
    std::function<void(HWND dialog, const std::string& templateName)> dialog;
    // Called before (after = false) and after each DispatchMessage.
    std::function<void(const MSG& msg, bool after)> dispatch;
};

class WindowSystem {
  public:
    WindowSystem();
    ~WindowSystem();
    WindowSystem(const WindowSystem&) = delete;
    WindowSystem& operator=(const WindowSystem&) = delete;

    HandlePool& handles();
    WindowState& windows();
    QueueState& queue();
    InputState& input();
    CursorState& cursor();
    PaintState& paint();
    FontState& fonts();
    ColorState& colors();
    MenuState& menus();
    ResourceState& resources();
    MessageBoxState& messageBoxes();
    HelpState& help();
    Hooks& hooks() { return hooks_; }

    // Destroys every window, timer and queued message silently and makes the
    // state of every service anew, so that one process can run a program
    // more than once. The hooks stay as they are.
    void reset();
    // The same before Qt itself goes: nothing of the window system outlives
    // the application object.
    void shutdown();

  private:
    struct Services;
    std::unique_ptr<Services> services_;
    Hooks hooks_;
};

WindowSystem& windowSystem();

// Qt set-up done once per application: application font and palette, the
// input filter, focus tracking, and the window system's shutdown.
void ensureInit();

}  // namespace platform::detail
