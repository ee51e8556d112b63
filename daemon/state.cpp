/*
 * Keeps a 16-bit word of believed on/off bits for each house code, changes it as commands and
 * reports come in, and moves it to and from a text file. Commands and reports name units by the
 * interface's mask, whose bits run the other way from the words', so each unit is tested in one
 * order and stored in the other. Commands may change any address, reports only those in the
 * profile. Saving lists just the units that are on and loading starts from all off, so the two
 * agree. Callers of the update methods must keep house codes within 0 to 15.
 */
#include "state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "link/wire.h"
#include "units/names.h"

namespace x10d {

namespace {

// The state bit of unit n is n - 1; the interface's mask bit is 16 - n.
uint16_t stateBit(int unit) {
    // Unit 3 is 0x0004 here but 0x2000 in a mask.
    return static_cast<uint16_t>(1u << (unit - 1));
}

// A mask of 0x8001 names units 1 and 16.
bool named(uint16_t mask, int unit) {
    return mask & (0x8000u >> (unit - 1));
}

constexpr std::uintmax_t kMaxFile = std::uintmax_t{64} * 1024;

// The first line of every state file.
constexpr const char* kHeader = "# x10d believed state: one address a line, on or off";

// "A1" to "P16", the letter a capital, the number without a leading zero.
bool parseAddress(const std::string& text, int* hc, int* unit) {
    // At most two digits keep n below 100. "A0" and "A01" fail here on the zero, "P17" on the
    // range check below.
    if (text.size() < 2 || text.size() > 3 || text[0] < 'A' || text[0] > 'P' || text[1] == '0') {
        return false;
    }
    int n = 0;
    for (size_t i = 1; i < text.size(); i++) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        n = n * 10 + (text[i] - '0');
    }
    if (n < 1 || n > 16) {
        return false;
    }
    *hc = text[0] - 'A';
    *unit = n;
    return true;
}

std::string errnoText(const std::string& what, const std::filesystem::path& file) {
    return what + " " + file.string() + ": " + std::strerror(errno);
}

}  // namespace

bool BelievedState::lamp(int hc, int unit) const {
    // An address without a profile entry is no lamp. Where several entries share an address, one
    // lamp among them is enough.
    for (const ProfileUnit& u : units_) {
        if (u.hc == hc && u.unit == unit && u.lamp) {
            return true;
        }
    }
    return false;
}

void BelievedState::applyCommand(int function, int hc, uint16_t mask) {
    for (int unit = 1; unit <= 16; unit++) {
        if (!named(mask, unit)) {
            continue;
        }
        // A function not listed changes nothing. On with mask 0xC000 names units 1 and 2 and sets
        // 0x0003 in the word.
        switch (function) {
            case FUNC_ON:
                words_[hc] |= stateBit(unit);
                break;
            case FUNC_OFF:
            case FUNC_FADE:
                words_[hc] &= static_cast<uint16_t>(~stateBit(unit));
                break;
            case FUNC_DIM:
            case FUNC_UP:
                if (lamp(hc, unit)) {
                    words_[hc] |= stateBit(unit);
                }
                break;
        }
    }
}

void BelievedState::applyReport(int function, int hc, uint16_t mask) {
    for (const ProfileUnit& u : units_) {
        if (u.hc != hc || (mask != 0xFFFF && !named(mask, u.unit))) {
            continue;
        }
        switch (function) {
            case REPORT_ON:
                words_[hc] |= stateBit(u.unit);
                break;
            case REPORT_OFF:
                words_[hc] &= static_cast<uint16_t>(~stateBit(u.unit));
                break;
            case REPORT_DIM:
            case REPORT_UP:
                if (u.lamp) {
                    words_[hc] |= stateBit(u.unit);
                }
                break;
        }
    }
}

std::optional<std::string> BelievedState::load(const std::filesystem::path& file) {
    std::error_code error;
    auto status = std::filesystem::status(file, error);
    // Tested before error, which may be set for a missing file too; the other order would report a
    // first start as a read failure.
    if (status.type() == std::filesystem::file_type::not_found) {
        return "no state file " + file.string() + " yet: every unit is believed off";
    }
    if (error) {
        return "cannot read " + file.string() + ": " + error.message() +
               ": every unit is believed off";
    }
    if (status.type() != std::filesystem::file_type::regular) {
        return file.string() + " is not a file: every unit is believed off";
    }
    // 256 lines of an address and "off" take under 2 KiB: a file far
    // larger is none of ours, and is not read.
    std::uintmax_t size = std::filesystem::file_size(file, error);
    // A size that cannot be had is not refused here; opening and reading below report their own
    // trouble.
    if (!error && size > kMaxFile) {
        return file.string() + " is too large for a state file: every unit is believed off";
    }
    std::ifstream in(file);
    if (!in) {
        return errnoText("cannot read", file) + ": every unit is believed off";
    }
    // Gathered apart from words_, so a bad line half-way leaves the present belief whole.
    std::array<uint16_t, 16> words{};
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string address, value, extra;
        int hc = 0, unit = 0;
        fields >> address >> value;
        bool good = parseAddress(address, &hc, &unit) && (value == "on" || value == "off") &&
                    !(fields >> extra);
        if (!good) {
            return file.string() + " line " + std::to_string(number) + " is not an address and " +
                   "on or off: every unit is believed off";
        }
        // The last line for an address wins: "A1 on" and then "A1 off" leave it off.
        if (value == "on") {
            words[hc] |= stateBit(unit);
        } else {
            words[hc] &= static_cast<uint16_t>(~stateBit(unit));
        }
    }
    // The loop ends at the end of the file and on a read error alike. bad() tells the second, so a
    // file read in part is not taken as whole.
    if (in.bad()) {
        return errnoText("cannot read", file) + ": every unit is believed off";
    }
    words_ = words;
    return std::nullopt;
}

std::optional<std::string> BelievedState::save(const std::filesystem::path& file) const {
    std::string text = std::string(kHeader) + "\n";
    for (int hc = 0; hc < 16; hc++) {
        for (int unit = 1; unit <= 16; unit++) {
            if (on(hc, unit)) {
                char name[UNIT_NAME_SIZE];
                UnitName(name, static_cast<uint8_t>(hc), static_cast<uint16_t>(unit));
                text += std::string(name) + " on\n";
            }
        }
    }
    std::filesystem::path beside = file;
    // The same directory puts both names on one file system, as rename needs. A ".new" left by a
    // crash is emptied by O_TRUNC.
    beside += ".new";
    int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errnoText("cannot write", beside);
    }
    const char* at = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // No progress counts as failure too, or the loop might not end. A short write is none: at
        // and left move on by what was taken.
        if (n <= 0) {
            // Put together before close and unlink, which may change errno.
            std::string why = errnoText("cannot write", beside);
            ::close(fd);
            ::unlink(beside.c_str());
            return why;
        }
        at += n;
        left -= static_cast<size_t>(n);
    }
    // The contents must reach the disk before the rename, or a crash could leave the real name on
    // an incomplete file.
    if (::fsync(fd) != 0) {
        std::string why = errnoText("cannot flush", beside);
        ::close(fd);
        ::unlink(beside.c_str());
        return why;
    }
    ::close(fd);
    if (::rename(beside.c_str(), file.c_str()) != 0) {
        std::string why = errnoText("cannot rename " + beside.string() + " to", file);
        ::unlink(beside.c_str());
        return why;
    }
    // The rename itself reaches the disk with the directory's flush.
    std::filesystem::path dir = file.parent_path().empty() ? "." : file.parent_path();
    // Trouble here is not reported, because the new file already stands under its name.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return std::nullopt;
}

}  // namespace x10d
