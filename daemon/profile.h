// What the daemon takes from the window's profile X10.INI: the port, and the
// units with their types and descriptions, read as the window reads them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "state.h"

namespace x10d {

struct Profile {
    std::filesystem::path file;
    std::string port;                // "Interface"/"Port", empty when none
    std::vector<ProfileUnit> units;  // the window's order, up to the first name it refuses
    std::string problem;             // why the file could not be read, empty when it could
};

// X10.INI in the platform's profile directory.
std::filesystem::path profileFile();

// Reads the profile through the platform's INI store. A missing file is an
// empty profile; one that cannot be read (or stays locked by another
// program for the whole wait) is empty too, and `problem` says why.
Profile loadProfile(const std::filesystem::path& file);

}  // namespace x10d
