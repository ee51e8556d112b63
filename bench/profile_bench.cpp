// Figures of the private profile: listing the keys of a section of 40,000
// keys, read and parsed afresh (as every x10ctl run does) and from the
// reading kept (as the window's later calls do); the unit table's reads
// from a profile of 4 MiB, the largest that is read. With --table it prints
// them as rows of the table of scripts/bench.sh.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "inifile.h"
#include "win16.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    const bool table = bench::tableMode(argc, argv);
    const std::string dir = bench::makeTempDir();
    setenv("X10_PROFILE_DIR", dir.c_str(), 1);
    const int kKeys = 40000;
    std::string text = "[Interface]\nPort=COM1:\n\n[Units]\n";
    for (int i = 0; i < kKeys; i++) {
        text += "K" + std::to_string(i) + "=\n";
    }
    const std::filesystem::path file = std::filesystem::path(dir) / "X10.INI";
    std::ofstream(file, std::ios::binary) << text;

    // Afresh: the file read, parsed and listed, as x10ctl does once a run.
    const int kRounds = 10;
    size_t listed = 0;
    auto start = Clock::now();
    for (int i = 0; i < kRounds; i++) {
        auto doc = platform::ini::read(file);
        listed = doc ? doc->keys("Units").size() : 0;
    }
    const double fresh = msSince(start) / kRounds;

    // Kept: the window's calls once the file has been read (it is not kept
    // within a second of its change, so its time is put an hour back).
    const std::filesystem::file_time_type old =
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(file, old);
    std::vector<char> buffer(1 << 20);
    GetPrivateProfileString("Units", nullptr, "", buffer.data(), static_cast<int>(buffer.size()),
                            "X10.INI");
    start = Clock::now();
    for (int i = 0; i < kRounds; i++) {
        GetPrivateProfileString("Units", nullptr, "", buffer.data(),
                                static_cast<int>(buffer.size()), "X10.INI");
    }
    const double kept = msSince(start) / kRounds;

    // A profile of nearly 4 MiB (the most that is read) with 128 units, read
    // as GetUnits reads it: the list, then TYPE and DESCR of each unit.
    std::string big = "[Interface]\nPort=COM1:\n\n[Units]\n";
    std::string sections;
    for (int u = 0; u < 128; u++) {
        const std::string name =
            std::string(1, static_cast<char>('A' + u / 16)) + std::to_string(u % 16 + 1);
        big += name + "=\n";
        sections += "\n[" + name + "]\nDESCR=Unit " + name + "\nTYPE=Lamp\n";
    }
    big += sections + "\n";
    while (big.size() < (size_t{4} << 20) - 64) {
        big += "; a note of the user's, one of very many lines\n";
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << big;
    std::filesystem::last_write_time(file, old);
    start = Clock::now();
    char value[64];
    GetPrivateProfileString("Units", nullptr, "", buffer.data(), 384, "X10.INI");
    for (const char* name = buffer.data(); *name != '\0'; name += std::strlen(name) + 1) {
        GetPrivateProfileString(name, "TYPE", "", value, sizeof value, "X10.INI");
        GetPrivateProfileString(name, "DESCR", "", value, sizeof value, "X10.INI");
    }
    const double units = msSince(start);
    std::filesystem::remove_all(dir);

    if (listed != static_cast<size_t>(kKeys)) {
        std::fprintf(stderr, "listed %zu keys of %d\n", listed, kKeys);
        return 1;
    }
    if (table) {
        bench::tableRow(
            "profile: 40,000 keys listed, file read afresh", bench::format("%.1f ms", fresh),
            "< 200 ms (3 s while the list took quadratic time)", bench::within(fresh < 200));
        bench::tableRow("profile: 40,000 keys listed, from the reading kept",
                        bench::format("%.1f ms", kept), "< 50 ms", bench::within(kept < 50));
        bench::tableRow(
            "profile: the unit table loaded from a 4 MiB profile", bench::format("%.0f ms", units),
            "< 1 s (14 s from 12 MB while each call parsed the file)", bench::within(units < 1000));
    } else {
        std::printf("40,000 keys listed: %.1f ms afresh, %.1f ms from the reading kept\n", fresh,
                    kept);
        std::printf("the unit table loaded from a 4 MiB profile: %.0f ms\n", units);
    }
    return 0;
}
