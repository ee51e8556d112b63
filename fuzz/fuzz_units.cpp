// The readers of the profile, GetProfilePort and the unit-list loader
// GetUnits, over any contents of X10.INI, read through the real profile
// store (platform/profile.cpp and inifile.cpp) from a profile directory of
// its own (X10_PROFILE_DIR). The program is started once, on the fake window
// system; each input is then the whole file, read as window creation reads
// it: the port, then the unit table.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/x10.h"
#include "check.h"
#include "fake_platform.h"
#include "program_state.h"

namespace {

std::filesystem::path profileDir;

void RemoveProfileDir() {
    std::error_code ec;
    std::filesystem::remove_all(profileDir, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string dir = (std::filesystem::temp_directory_path() / "x10-fuzz-units-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    profileDir = dir;
    std::atexit(RemoveProfileDir);
    setenv("X10_PROFILE_DIR", dir.c_str(), 1);

    // Start-up as the program makes it: the window, the port read from the
    // profile (an empty one: COM1 is written), the first load of the table.
    fake::reset();
    fuzzstate::FreshProcess();
    FUZZ_CHECK(
        InitProgram(reinterpret_cast<HINSTANCE>(1), NULL, const_cast<char*>(""), SW_SHOWNORMAL));
    FUZZ_CHECK(std::strcmp(szAppNameIni, "X10.INI") == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen((profileDir / szAppNameIni).c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);

    // The port: one of the four, or, when the file names none, the one
    // before (COM1 here); without a value at all COM1 is written.
    CommInUse = 0;
    GetProfilePort();
    FUZZ_CHECK(CommInUse <= 3);
    char port[80];
    FUZZ_CHECK(GetPrivateProfileString("Interface", "Port", "", port, sizeof port, szAppNameIni) >
               0);

    int boxes = fake::messageBoxes();
    GetUnits();

    fuzzstate::CheckTables();
    // At most the one message about the first name refused.
    FUZZ_CHECK(fake::messageBoxes() - boxes <= 1);
    for (int i = 0; i < ucount; i++) {
        const unit_struct* u = units[i];
        // The string table names no custom type: those two are never given.
        FUZZ_CHECK(u->type != TYPE_CUSTOM1 && u->type != TYPE_CUSTOM2);
        // The width measured is that of the whole description (6 pixels a
        // character in the fake font).
        FUZZ_CHECK(u->width == 6 * static_cast<int>(std::strlen(u->text)));
    }
    return 0;
}
