// Settings of the platform itself, not of the program: which device stands
// behind each serial port and where the private profile files live.
//
// The profile directory is $X10_PROFILE_DIR, else $XDG_CONFIG_HOME/x10, else
// ~/.config/x10. The file platform.ini in that directory maps ports to
// devices in its section [Ports] (COM1=/dev/ttyUSB0 ...); the environment
// variables X10_COM1 ... X10_COM4 override it; without either, COM1 ... COM4
// are /dev/ttyS0 ... /dev/ttyS3. Every call looks afresh, so a change to the
// environment or to the file takes effect at the next open.
#pragma once

#include <filesystem>
#include <string>

namespace platform::settings {

std::filesystem::path profileDirectory();

// The device of port 1 to 4 (COM1 to COM4); empty for any other number.
std::string comDevice(int port);

// The device the window opens for port 1 to 4: as comDevice, except that
// before platform.ini and the default comes the virtual port that a daemon
// serves for it, when one does: the link COMn in the user's runtime
// directory ($XDG_RUNTIME_DIR/x10, else /run/user/UID/x10), else in the
// system's (/run/x10), that points at a pseudo-terminal while the lock file
// COMn.lock beside it is held. A link left by a daemon that has gone is
// passed over.
std::string windowComDevice(int port);

}  // namespace platform::settings
