// What x10ctl takes from the window's profile X10.INI: the port, and the
// units with their descriptions, read as the window reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "line.h"

namespace x10ctl {

struct Unit {
    uint8_t hc = 0;               // house code index 0-15
    uint16_t unit = 0;            // 1-16
    std::string descr;            // as the window shows it, at most 63 characters
    std::string address() const;  // "A1"
};

class Profile {
  public:
    // X10.INI in the profile directory; a file that is missing is empty, and
    // so is one that cannot be read (problem() says why). A file that
    // another program keeps locked for the whole wait (10 s) is a Failure
    // with status 1: "X10.INI is locked by another program".
    static Profile load();

    const std::filesystem::path& file() const { return file_; }
    // The value of "Interface"/"Port", empty when there is none.
    const std::string& port() const { return port_; }
    // The units in the window's order, up to the first name it refuses.
    const std::vector<Unit>& units() const { return units_; }
    // Why the file could not be read, empty when it could.
    const std::string& problem() const { return problem_; }

    // Writes "Interface"/"Base" as the window does; the reason when that
    // failed, else nullopt.
    std::optional<std::string> writeBase(char letter) const;

  private:
    std::filesystem::path file_;
    std::string port_;
    std::vector<Unit> units_;
    std::string problem_;
};

// The port: `override` (COM1-COM4, with or without the colon, or a device
// path) when given, else the profile's, else COM1, as the window picks it.
PortChoice choosePort(const std::optional<std::string>& override, const Profile& profile);

// A house code letter A-P, either case; nullopt for anything else.
std::optional<uint8_t> houseFromLetter(const std::string& text);

// A UNIT argument: an address A1-P16 (either case), else the description of
// a unit of the profile, without regard to case: the unit whose description
// is the argument, or, when none is, the one whose description begins with
// it. None or more than one is a usage error that says so and lists the
// candidates.
Unit resolveUnit(const std::string& argument, const Profile& profile);

}  // namespace x10ctl
