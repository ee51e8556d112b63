// Small pieces the benchmarks share: a private temporary folder and the
// CPU time of a clock.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

// A new folder of its own under /tmp; the benchmark ends when none can be made.
inline std::string makeTempDir() {
    char pattern[] = "/tmp/x10-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

// Seconds a clock shows: CLOCK_THREAD_CPUTIME_ID for the calling thread's
// CPU, CLOCK_PROCESS_CPUTIME_ID for the whole process's.
inline double clockSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace bench
