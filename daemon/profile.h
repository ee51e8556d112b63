// What x10d and x10ctl take from the window's profile X10.INI: the port, and
// the units with their types and descriptions, read as the window reads
// them; and how a user names a unit and a port on their command lines and in
// their requests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace x10d {

// A unit of the profile: its address, and whether its type is Lamp (only a
// lamp is switched on by Dim and Up).
struct ProfileUnit {
    uint8_t hc = 0;     // house code index 0-15
    uint16_t unit = 0;  // 1-16
    bool lamp = false;
    std::string descr;  // as the window shows it, at most 63 characters
    // "Lamp", "Appliance", "Misc" or "Unknown", as the window reads TYPE.
    std::string type = "Lamp";
    std::string address() const;  // "A1"
};

struct Profile {
    std::filesystem::path file;
    std::string port;                // "Interface"/"Port", empty when none
    std::vector<ProfileUnit> units;  // the window's order, up to the first name it refuses
    std::string problem;             // why the file could not be read, empty when it could
    bool locked = false;             // another program kept it locked for the whole wait
};

// X10.INI in the platform's profile directory.
std::filesystem::path profileFile();

// Reads the profile through the platform's INI store. A missing file is an
// empty profile; one that cannot be read (or stays locked by another
// program for the whole wait) is empty too, and `problem` says why.
Profile loadProfile(const std::filesystem::path& file);

// Writes "Interface"/"Base" (the letter) as the window does when the
// interface's base house code changes; the reason when that failed.
std::optional<std::string> writeBase(const std::filesystem::path& file, char letter);

// A unit as a user names it, found in the profile: an address A1-P16 (the
// letter in either case, the number without a leading zero), which is good
// whether the profile has the unit or not; else the description of a unit
// of the profile, without regard to case: the unit whose description is the
// name, or, when none is, the one whose description begins with it.
struct UnitLookup {
    enum class Result { Found, Unknown, Ambiguous } result = Result::Unknown;
    ProfileUnit unit;     // when Found
    std::string message;  // when not: why, for a person, with the candidates when ambiguous
};
UnitLookup findUnit(const std::string& name, const Profile& profile);

// A house code letter A-P, either case; nullopt for anything else.
std::optional<uint8_t> houseFromLetter(const std::string& text);

// The port to use: its name ("COM1"; empty for a device named on its own)
// and its device.
struct PortChoice {
    std::string name;
    std::string device;
    std::string label() const;  // "COM1 (/dev/ttyS0)", or the device alone
};

// COM1 to COM4, with or without the colon, in either case: the port number.
std::optional<int> comNumber(const std::string& text);

// The port: `override` (COM1-COM4, with or without the colon, or a device
// path) when given, else the profile's, else COM1, as the window picks it.
PortChoice choosePort(const std::optional<std::string>& override, const Profile& profile);

}  // namespace x10d
