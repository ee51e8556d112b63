// The main menu's commands.
#include "app/x10.h"

void WndCommandMain(HWND hwnd, WPARAM id, LPARAM lParam) {
    // No command is carried out yet.
    (void)hwnd;
    (void)id;
    (void)lParam;
}
