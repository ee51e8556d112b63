#include "profile.h"

#include "inifile.h"
#include "settings.h"
#include "units/names.h"

namespace x10d {

namespace {

// The window keeps a description in 64 bytes with its terminator, and holds
// 128 units at most.
constexpr size_t kDescrLength = 63;
constexpr size_t kMaxUnits = 128;

}  // namespace

std::filesystem::path profileFile() {
    return platform::settings::profileDirectory() / "X10.INI";
}

Profile loadProfile(const std::filesystem::path& file) {
    Profile profile;
    profile.file = file;
    auto doc = platform::ini::read(file);
    if (!doc) {
        profile.problem = platform::ini::describe(platform::ini::lastFailure());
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
        char section[UNIT_NAME_SIZE];
        UnitName(section, u.hc, u.unit);
        // Lamp is the first type the window matches a TYPE value against.
        std::string type = doc->value(section, "TYPE").value_or("").substr(0, kDescrLength);
        u.lamp = TypeMatches(type.c_str(), "Lamp") != 0;
        u.descr = doc->value(section, "DESCR").value_or("").substr(0, kDescrLength);
        profile.units.push_back(std::move(u));
        if (profile.units.size() == kMaxUnits) {
            break;
        }
    }
    return profile;
}

}  // namespace x10d
