// The help service behind WinHelp: a help window of its own, like the
// separate help program of Windows, showing HTML pages from the
// application's help folder. Private to platform/.
//
// The application has one help folder; WinHelp's file name only names the
// book the program asks for and is not looked up (every name opens the same
// folder). The folder is, first found:
//   1. $X10_HELP_DIR, when set and not empty (taken as it is, even if missing);
//   2. the help pages of the source tree, when the executable runs from the
//      build tree (PLATFORM_HELP_SOURCE_DIR, under PLATFORM_HELP_BUILD_DIR);
//   3. <exe dir>/../PLATFORM_HELP_RELATIVE_DIR, an installed copy beside the
//      executable wherever the installation was moved;
//   4. PLATFORM_HELP_INSTALL_DIR, where `make install` puts the pages.
// A folder without index.html is no help: WinHelp returns FALSE, opens no
// window and prints "Help is not installed: <folder>" on standard error.
#pragma once

#include <QPointer>
#include <QWidget>
#include <filesystem>

namespace platform::detail {

// The service's state, owned by the window system: the open help window, if
// any. It goes with the state (reset, shutdown).
struct HelpState {
    QPointer<QWidget> window;
    HelpState() = default;
    HelpState(const HelpState&) = delete;
    HelpState& operator=(const HelpState&) = delete;
    ~HelpState();
};

// The help folder as found now (every call looks afresh).
std::filesystem::path helpDirectory();

// The open help window, or nullptr.
QWidget* helpWindow();

}  // namespace platform::detail
