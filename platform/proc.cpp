// Procedure instances and string length. A procedure needs no instance thunk
// here: the procedure itself is its instance, and there is nothing to free.
#include <cstring>

#include "win16.h"

FARPROC MakeProcInstance(FARPROC proc, HINSTANCE) {
    return proc;
}

void FreeProcInstance(FARPROC) {}

int lstrlen(LPCSTR text) {
    return text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
}
