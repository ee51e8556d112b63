// Input from Qt to the queue: virtual-key codes, the key and button state
// that goes with each input message, the application-wide input filter, and
// whether a window takes input at all. Private to platform/.
#pragma once

#include <QPoint>
#include <Qt>
#include <bitset>

#include "queue.h"
#include "win16.h"

namespace platform::detail {

// Key-state flags of mouse messages' wParam, and the virtual keys of the
// mouse buttons, as Windows numbers them.
inline constexpr WPARAM kMkLButton = 0x0001;
inline constexpr WPARAM kMkRButton = 0x0002;
inline constexpr WPARAM kMkShift = 0x0004;
inline constexpr WPARAM kMkControl = 0x0008;
inline constexpr WPARAM kMkMButton = 0x0010;
inline constexpr int kVkLButton = 0x01;
inline constexpr int kVkRButton = 0x02;
inline constexpr int kVkMButton = 0x04;
inline constexpr int kVkF10 = VK_F1 + 9;  // opens the menu bar, like Alt

// The service's state, owned by the window system.
struct InputState {
    std::bitset<256> keysDown;  // as seen by the input filter and the client areas
};

int virtualKeyOf(int qtKey, Qt::KeyboardModifiers mods);
// The character a key types, as a US keyboard gives it: letters, digits and
// the keys that type a control character; 0 for any other key.
char typedChar(int vk, bool shift);
KeySnapshot currentInputKeys(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons);
void noteKey(int vk, bool down);
void postMouseInput(HWND hwnd, UINT msg, QPoint clientPos, Qt::KeyboardModifiers mods,
                    Qt::MouseButtons buttons);
void postKeyInput(HWND hwnd, UINT msg, int vk, bool repeat, const KeySnapshot& keys, char text);
void installInputFilter();
bool inputBlocked(HWND topLevel);  // disabled, so it gets no input
WPARAM mouseKeyFlags(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons);

}  // namespace platform::detail
