// The believed on/off state of every address, house codes A-P and units
// 1-16, as the window keeps it: the interface cannot be asked, so a unit is
// believed to be what the daemon last sent it or last saw reported of it on
// the line. It is kept across restarts in a state file of its own.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "profile.h"

namespace x10d {

class BelievedState {
  public:
    explicit BelievedState(std::vector<ProfileUnit> units = {}) : units_(std::move(units)) {}

    bool on(int hc, int unit) const { return (words_[hc] >> (unit - 1)) & 1u; }
    // House code hc's units, unit n as bit n - 1.
    uint16_t word(int hc) const { return words_[hc]; }
    void setWord(int hc, uint16_t word) { words_[hc] = word; }
    const std::vector<ProfileUnit>& units() const { return units_; }

    // A direct command sent to the units of `mask` (the interface's mask,
    // unit 1 the top bit) of house code hc, with its function (FUNC_*): On
    // marks them on, Off and Fade off, Dim and Up mark the profile's lamps
    // among them on and leave the rest. With every unit in the mask this is
    // what the window's house-wide commands do: all on, all off, all faded
    // (appliances too believed off), all lamps dimmed.
    void applyCommand(int function, int hc, uint16_t mask);
    // A report of the line (its function code REPORT_*), as the window's
    // monitor reads it: the profile's units of house code hc that the mask
    // names (all of them for 0xFFFF) are believed on for On, off for Off,
    // and on for Dim and Up when they are lamps; other codes change nothing,
    // and so does a report of an address the profile has no unit at.
    void applyReport(int function, int hc, uint16_t mask);

    // Reads the state file: nullopt when it was read, else why every unit is
    // believed off (no file yet, a line that is not an address and on or
    // off, a file that cannot be read or is over 64 KiB). Nothing changes unless the whole
    // file is good.
    std::optional<std::string> load(const std::filesystem::path& file);
    // Writes the state file atomically: a new file beside it (the name and
    // ".new"), flushed to the disk and renamed over it, so a crash leaves
    // the old file or the new one, never half of one. nullopt when written,
    // else why not (the old file then stands as it was).
    std::optional<std::string> save(const std::filesystem::path& file) const;

  private:
    bool lamp(int hc, int unit) const;

    std::vector<ProfileUnit> units_;
    std::array<uint16_t, 16> words_{};
};

}  // namespace x10d
