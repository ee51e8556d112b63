#include "profile.h"

#include <cctype>
#include <cstring>

#include "failure.h"
#include "inifile.h"
#include "link/wire.h"
#include "settings.h"
#include "units/names.h"

namespace x10ctl {

namespace {

constexpr const char* kProfileName = "X10.INI";
// The window keeps a description in 64 bytes with its terminator.
constexpr size_t kDescrLength = 63;

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// COM1 to COM4, with or without the colon, in either case: the port number.
std::optional<int> comNumber(const std::string& text) {
    std::string t = upper(text);
    if (t.size() >= 4 && t.compare(0, 3, "COM") == 0 && t[3] >= '1' && t[3] <= '4' &&
        (t.size() == 4 || (t.size() == 5 && t[4] == ':'))) {
        return t[3] - '0';
    }
    return std::nullopt;
}

PortChoice comPort(int number) {
    return {"COM" + std::to_string(number), platform::settings::comDevice(number)};
}

// An address as a user types it: a letter A-P and a unit number 1-16 with
// no leading zero.
std::optional<Unit> addressOf(const std::string& text) {
    if (text.size() < 2 || text.size() > 3) {
        return std::nullopt;
    }
    auto house = houseFromLetter(text.substr(0, 1));
    if (!house) {
        return std::nullopt;
    }
    int number = 0;
    for (size_t i = 1; i < text.size(); i++) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])) || (i == 1 && text[i] == '0')) {
            return std::nullopt;
        }
        number = number * 10 + (text[i] - '0');
    }
    if (number < 1 || number > 16) {
        return std::nullopt;
    }
    return Unit{*house, static_cast<uint16_t>(number), {}};
}

std::string candidates(const std::vector<const Unit*>& units) {
    std::string list;
    for (const Unit* u : units) {
        list += "\n  " + u->address() + "  " + u->descr;
    }
    return list;
}

}  // namespace

std::string Unit::address() const {
    char name[UNIT_NAME_SIZE];
    UnitName(name, hc, unit);
    return name;
}

Profile Profile::load() {
    Profile profile;
    profile.file_ = platform::settings::profileDirectory() / kProfileName;
    auto doc = platform::ini::read(profile.file_);
    if (!doc) {
        const platform::ini::Failure& failure = platform::ini::lastFailure();
        if (failure.code == platform::ini::kLocked) {
            // Another program kept the profile locked for the whole wait:
            // status 1, as for an interface that keeps silent, since it
            // may well be free when the command is run again.
            throw Failure(kNoAnswer, platform::ini::describe(failure));
        }
        profile.problem_ = platform::ini::describe(failure);
        return profile;
    }
    profile.port_ = doc->value("Interface", "Port").value_or("");
    for (const std::string& name : doc->keys("Units")) {
        Unit u;
        // The first name the window refuses ends its table, and so ours.
        if (!UnitFromName(name.c_str(), &u.hc, &u.unit)) {
            break;
        }
        // The section is named as the window writes it: A01 in "Units" reads [A1].
        u.descr = doc->value(u.address(), "DESCR").value_or("").substr(0, kDescrLength);
        profile.units_.push_back(std::move(u));
        if (profile.units_.size() == 128) {
            break;  // the window's table holds no more
        }
    }
    return profile;
}

std::optional<std::string> Profile::writeBase(char letter) const {
    const std::string value(1, letter);
    bool ok = platform::ini::update(file_, [&value](platform::ini::Document& doc) {
        return doc.set("Interface", "Base", value);
    });
    if (ok) {
        return std::nullopt;
    }
    return platform::ini::describe(platform::ini::lastFailure());
}

PortChoice choosePort(const std::optional<std::string>& override, const Profile& profile) {
    if (override) {
        if (auto n = comNumber(*override)) {
            return comPort(*n);
        }
        return {"", *override};
    }
    // The window takes "COM1:" to "COM4:" exactly as it writes them; any
    // other value leaves it on COM1.
    const std::string& v = profile.port();
    if (v.size() == 5 && v.compare(0, 3, "COM") == 0 && v[3] >= '1' && v[3] <= '4' && v[4] == ':') {
        return comPort(v[3] - '0');
    }
    return comPort(1);
}

std::optional<uint8_t> houseFromLetter(const std::string& text) {
    int16_t hc = house_from_letter(text.c_str());
    if (hc < 0) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(hc);
}

Unit resolveUnit(const std::string& argument, const Profile& profile) {
    if (auto address = addressOf(argument)) {
        for (const Unit& u : profile.units()) {
            if (u.hc == address->hc && u.unit == address->unit) {
                return u;
            }
        }
        return *address;  // an address works whether the profile has the unit or not
    }
    const std::string wanted = lower(argument);
    std::vector<const Unit*> exact, starting;
    for (const Unit& u : profile.units()) {
        std::string descr = lower(u.descr);
        if (descr.empty()) {
            continue;
        }
        if (descr == wanted) {
            exact.push_back(&u);
        } else if (!wanted.empty() && descr.compare(0, wanted.size(), wanted) == 0) {
            starting.push_back(&u);
        }
    }
    const std::vector<const Unit*>& found = exact.empty() ? starting : exact;
    if (found.size() == 1) {
        return *found.front();
    }
    if (found.empty()) {
        std::string message = "no unit is called '" + argument + "': give an address (A1 to " +
                              "P16) or the description of a unit of " + profile.file().string();
        if (!profile.problem().empty()) {
            message += " (" + profile.problem() + ")";
        }
        usageError(message);
    }
    usageError("'" + argument + "' is ambiguous; it could be any of:" + candidates(found));
}

}  // namespace x10ctl
