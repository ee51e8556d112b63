// A process that edits units in X10.INI (in $X10_PROFILE_DIR) through the
// program's own WriteUnit and DeleteUnit, for the test that kills it in the
// middle of the burst.
//
//   unit_burst_probe FIRST [COUNT]
//       makes edits FIRST, FIRST + 1, ... of unit_burst.h, COUNT of them or
//       until it is killed, and prints the number of each edit once it is
//       done, one a line, written at once. Status 0 when every write
//       succeeded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/x10.h"
#include "unit_burst.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FIRST [COUNT]\n", argv[0]);
        return 2;
    }
    std::strcpy(szAppNameIni, "X10.INI");
    const long first = std::atol(argv[1]);
    const long count = argc == 3 ? std::atol(argv[2]) : -1;
    int ok = 1;
    for (long i = first; count < 0 || i < first + count; i++) {
        const burst::Edit e = burst::edit(i);
        if (e.write) {
            ok &= WriteUnit(e.hc, e.unit, e.type, e.descr.c_str());
        } else {
            ok &= DeleteUnit(e.hc, e.unit);
        }
        const std::string line = std::to_string(i) + "\n";
        if (write(STDOUT_FILENO, line.data(), line.size()) < 0) {
            return 1;
        }
    }
    return ok ? 0 : 1;
}
