// The burst of unit edits that tests/program/unit_burst_probe.cpp makes and
// tests/program/profile_kill_test.cpp checks: edit i of an endless sequence,
// on units P1 to P6 in turn. Each unit is added as an Appliance with a
// description, changed to Misc with an empty description (which keeps the
// one in the file), changed to a Lamp with another description, and
// deleted; then the round starts again with new descriptions.
#pragma once

#include <cstdint>
#include <string>

namespace burst {

struct Edit {
    bool write;  // WriteUnit; else DeleteUnit
    uint8_t hc;
    uint16_t unit;
    int16_t type;  // 230 Lamp, 231 Appliance, 232 Misc
    std::string descr;
};

inline Edit edit(long i) {
    const uint16_t unit = static_cast<uint16_t>(i % 6 + 1);
    const long step = (i / 6) % 4;
    const std::string round = std::to_string(i / 24);
    switch (step) {
        case 0:
            return {true, 15, unit, 231, "added in round " + round};
        case 1:
            return {true, 15, unit, 232, ""};
        case 2:
            return {true, 15, unit, 230, "changed in round " + round};
        default:
            return {false, 15, unit, 0, ""};
    }
}

}  // namespace burst
