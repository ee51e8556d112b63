// Monitor mode: the window as a log of the interface's event reports.
#include "app/x10.h"

int16_t InMonitor;  // 1 while the window is in monitor mode
