// The end of the session, told to the program's windows as Windows tells it:
// WM_QUERYENDSESSION, then WM_ENDSESSION with wParam TRUE, each sent to
// every top-level window, and then the process ends with status 0. Private
// to platform/; the entry point installs it.
#pragma once

namespace platform::session {

// From now on SIGTERM and SIGHUP end the session (a SIGHUP ignored when the
// process started, as under nohup, stays ignored), and so does the desktop's
// session manager: its request to save asks the windows (a window that
// answers 0 while the user may still be asked cancels the logout, and every
// window is then sent WM_ENDSESSION with wParam FALSE), and its order to end
// ends the session. The signal handler only writes a byte to a pipe that the
// event loop watches: the messages are sent from whatever loop runs then,
// the program's own waiting loop or a modal box included, which cannot drop
// them as they never stand in the queue.
void install();

}  // namespace platform::session
