// Services of the communications driver beyond the Windows calls.
#pragma once

namespace platform::comm {

// Closes every open port, as CloseComm would. Used when the process ends and
// by tests that run the program more than once in one process.
void closeAll();

}  // namespace platform::comm
