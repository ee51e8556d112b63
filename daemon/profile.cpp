/*
 * Reads X10.INI into a Profile and answers questions from it: which unit a typed name means and
 * which port to open. Loading always returns a Profile; when the file cannot be read it has no
 * units and carries the reason, which findUnit adds to its own message. The limits and the early
 * stop in the unit table follow the window's rules. writeBase is the one function here that
 * changes the file.
 */
#include "profile.h"

#include <cctype>

#include "inifile.h"
#include "link/wire.h"
#include "settings.h"
#include "units/names.h"

namespace x10d {

namespace {

// The window keeps a description in 64 bytes with its terminator, and holds
// 128 units at most.
constexpr size_t kDescrLength = 63;
constexpr size_t kMaxUnits = 128;

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Used by comNumber, so that a port can be typed in either case.
std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

PortChoice comPort(int number) {
    return {"COM" + std::to_string(number), platform::settings::comDevice(number)};
}

// An address as a user types it: a letter A-P and a unit number 1-16 with
// no leading zero.
std::optional<ProfileUnit> addressOf(const std::string& text) {
    // Two or three characters cover "A1" to "P16", and leave at most two digits to add up.
    if (text.size() < 2 || text.size() > 3) {
        return std::nullopt;
    }
    auto house = houseFromLetter(text.substr(0, 1));
    if (!house) {
        return std::nullopt;
    }
    int number = 0;
    for (size_t i = 1; i < text.size(); i++) {
        // The test at position 1 refuses "A0" and "A01" but lets "A10" through.
        if (!std::isdigit(static_cast<unsigned char>(text[i])) || (i == 1 && text[i] == '0')) {
            return std::nullopt;
        }
        number = number * 10 + (text[i] - '0');
    }
    if (number < 1 || number > 16) {
        return std::nullopt;
    }
    // Only the address is filled in; findUnit replaces this with the profile's entry when there is
    // one.
    ProfileUnit u;
    u.hc = *house;
    u.unit = static_cast<uint16_t>(number);
    return u;
}

std::string candidates(const std::vector<const ProfileUnit*>& units) {
    std::string list;
    for (const ProfileUnit* u : units) {
        list += "\n  " + u->address() + "  " + u->descr;
    }
    return list;
}

}  // namespace

std::string ProfileUnit::address() const {
    char name[UNIT_NAME_SIZE];
    UnitName(name, hc, unit);
    return name;
}

std::filesystem::path profileFile() {
    return platform::settings::profileDirectory() / "X10.INI";
}

Profile loadProfile(const std::filesystem::path& file) {
    Profile profile;
    profile.file = file;
    auto doc = platform::ini::read(file);
    // lastFailure describes the most recent failure, so it is read before any other INI call. The
    // locked flag sets that one case apart from other problems.
    if (!doc) {
        const platform::ini::Failure& failure = platform::ini::lastFailure();
        profile.problem = platform::ini::describe(failure);
        profile.locked = failure.code == platform::ini::kLocked;
        return profile;
    }
    profile.port = doc->value("Interface", "Port").value_or("");
    for (const std::string& name : doc->keys("Units")) {
        ProfileUnit u;
        // The first name the window refuses ends its table, and so ours.
        if (!UnitFromName(name.c_str(), &u.hc, &u.unit)) {
            break;
        }
        // The section is named as the window writes it: A01 in "Units" reads [A1].
        const std::string section = u.address();
        // The window matches a TYPE value against Lamp, Appliance and Misc in
        // that order (an empty value is a Lamp); one that matches none is
        // Unknown.
        std::string type = doc->value(section, "TYPE").value_or("").substr(0, kDescrLength);
        // Stays "Unknown" unless a name below matches. The first match ends the loop, so the order
        // of the three names matters.
        u.type = "Unknown";
        for (const char* name : {"Lamp", "Appliance", "Misc"}) {
            if (TypeMatches(type.c_str(), name) != 0) {
                u.type = name;
                break;
            }
        }
        u.lamp = u.type == "Lamp";
        u.descr = doc->value(section, "DESCR").value_or("").substr(0, kDescrLength);
        profile.units.push_back(std::move(u));
        // Tested after the unit is added, so exactly 128 are kept and later names are not read.
        if (profile.units.size() == kMaxUnits) {
            break;
        }
    }
    return profile;
}

// The result is the message of a failure, so nullopt means the letter was written.
std::optional<std::string> writeBase(const std::filesystem::path& file, char letter) {
    const std::string value(1, letter);
    bool ok = platform::ini::update(file, [&value](platform::ini::Document& doc) {
        return doc.set("Interface", "Base", value);
    });
    if (ok) {
        return std::nullopt;
    }
    return platform::ini::describe(platform::ini::lastFailure());
}

// An address is tried before any description, so a description that itself reads as an address,
// such as "B2", cannot be used to find its unit.
UnitLookup findUnit(const std::string& name, const Profile& profile) {
    UnitLookup lookup;
    if (auto address = addressOf(name)) {
        lookup.result = UnitLookup::Result::Found;
        lookup.unit = *address;
        // A valid address is Found even when the profile does not list it. A listed unit brings
        // its type and description along, and if it is listed twice the last entry counts.
        for (const ProfileUnit& u : profile.units) {
            if (u.hc == address->hc && u.unit == address->unit) {
                lookup.unit = u;
            }
        }
        return lookup;
    }
    const std::string wanted = lower(name);
    std::vector<const ProfileUnit*> exact, starting;
    for (const ProfileUnit& u : profile.units) {
        std::string descr = lower(u.descr);
        if (descr.empty()) {
            continue;
        }
        if (descr == wanted) {
            // A prefix counts only when something was typed; without that test an empty name would
            // match every description.
            exact.push_back(&u);
        } else if (!wanted.empty() && descr.compare(0, wanted.size(), wanted) == 0) {
            starting.push_back(&u);
        }
    }
    // Exact matches shut out the longer ones: with "Lamp" and "Lamp desk", "lamp" finds the first
    // alone, while "la" matches both and is ambiguous.
    const std::vector<const ProfileUnit*>& found = exact.empty() ? starting : exact;
    if (found.size() == 1) {
        lookup.result = UnitLookup::Result::Found;
        lookup.unit = *found.front();
    } else if (found.empty()) {
        lookup.result = UnitLookup::Result::Unknown;
        lookup.message = "no unit is called '" + name + "': give an address (A1 to " +
                         "P16) or the description of a unit of " + profile.file.string();
        // A profile that could not be read leaves no descriptions to match, so its problem is told
        // along with the unknown name.
        if (!profile.problem.empty()) {
            lookup.message += " (" + profile.problem + ")";
        }
    } else {
        lookup.result = UnitLookup::Result::Ambiguous;
        lookup.message = "'" + name + "' is ambiguous; it could be any of:" + candidates(found);
    }
    return lookup;
}

std::optional<uint8_t> houseFromLetter(const std::string& text) {
    // A negative index means the text is no house letter; it must be caught before the cast to an
    // unsigned type.
    int16_t hc = house_from_letter(text.c_str());
    if (hc < 0) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(hc);
}

std::string PortChoice::label() const {
    return name.empty() ? device : name + " (" + device + ")";
}

std::optional<int> comNumber(const std::string& text) {
    std::string t = upper(text);
    // "com2", "COM2" and "COM2:" all give 2; "COM5" and "COM10" give nullopt. The size test comes
    // first, so t[3] exists when it is read.
    if (t.size() >= 4 && t.compare(0, 3, "COM") == 0 && t[3] >= '1' && t[3] <= '4' &&
        (t.size() == 4 || (t.size() == 5 && t[4] == ':'))) {
        return t[3] - '0';
    }
    return std::nullopt;
}

PortChoice choosePort(const std::optional<std::string>& override, const Profile& profile) {
    if (override) {
        if (auto n = comNumber(*override)) {
            return comPort(*n);
        }
        // Anything that is not a COM name is taken as a device path. The empty name is how
        // choosePaths sees that it must take the COMn from the profile.
        return {"", *override};
    }
    // The window takes "COM1:" to "COM4:" exactly as it writes them; any
    // other value leaves it on COM1.
    const std::string& v = profile.port;
    // Stricter than comNumber: "COM3:" gives COM3, but "COM3" or "com3:" in the profile gives
    // COM1.
    if (v.size() == 5 && v.compare(0, 3, "COM") == 0 && v[3] >= '1' && v[3] <= '4' && v[4] == ':') {
        return comPort(v[3] - '0');
    }
    return comPort(1);
}

}  // namespace x10d
