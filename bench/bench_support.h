// Small pieces the benchmarks share: a private temporary folder, the CPU
// time of a clock, a process's figures of /proc (wake-ups, CPU, memory), and the rows of the one
// table scripts/bench.sh prints.
#pragma once

#include <stdlib.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// A figure of /proc/PID/status, in kB for the memory lines; -1 when missing.
inline long statusField(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::atol(line.c_str() + key.size() + 1);
        }
    }
    return -1;
}

// Context switches of every thread of the process: each wait that ends is
// one, so on an idle daemon they count its wake-ups.
inline long switchesOf(pid_t pid) {
    long total = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::atol(line.c_str() + line.find(':') + 1);
            }
        }
    }
    return total;
}

// User and system CPU time of the process, in seconds.
inline double cpuOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // After "pid (comm)": state is field 3, utime 14 and stime 15.
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        fields.push_back(text.substr(at, end - at));
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    if (fields.size() < 13) {
        return -1;
    }
    double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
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
