// Small pieces the benchmarks share: a private temporary folder, the CPU
// time of a clock, and the rows of the one table scripts/bench.sh prints.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

// A process's resident memory now and at its peak (VmRSS, VmHWM), in kB;
// -1 for a figure that could not be read.
struct Memory {
    long hwmKb = -1;
    long rssKb = -1;
};

// "self" or a process id.
inline Memory memoryOf(const std::string& pid) {
    Memory m;
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            m.hwmKb = std::atol(line.c_str() + 6);
        } else if (line.rfind("VmRSS:", 0) == 0) {
            m.rssKb = std::atol(line.c_str() + 6);
        }
    }
    return m;
}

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

// True when the benchmark is asked for rows of the table (--table) instead
// of its own report.
inline bool tableMode(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--table") == 0) {
            return true;
        }
    }
    return false;
}

// printf into a string.
__attribute__((format(printf, 1, 2))) inline std::string format(const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Whether a figure is within its limit, as the table says it: "yes", "no",
// or "-" for a figure that stands beside a reference only.
enum class Within { Yes, No, Reference };

inline Within within(bool met) {
    return met ? Within::Yes : Within::No;
}

// One row of the table, on a line of its own: "row", the figure, its value,
// the limit or reference it is measured against and the verdict, separated
// by tabs (none of the fields holds a tab).
inline void tableRow(const std::string& figure, const std::string& value, const std::string& limit,
                     Within verdict) {
    const char* word = verdict == Within::Yes ? "yes" : verdict == Within::No ? "no" : "-";
    std::printf("row\t%s\t%s\t%s\t%s\n", figure.c_str(), value.c_str(), limit.c_str(), word);
}

}  // namespace bench
