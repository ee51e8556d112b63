/*
 * Gives numbered X-10 commands a wording and carries them out on a table of modules, one for each
 * house and unit. Direct commands and those seen on the power line number their functions
 * differently, so both are first turned into an Action, and from there the wording and the module
 * changes each share a single path. The wording depends on the arguments alone, while apply and
 * applyLine change modules_ and tell whether anything became different.
 */
#include "cp290_house.h"

#include <algorithm>
#include <stdexcept>

namespace cp290sim {

namespace {

// A direct command's function nibble, and the report that answers it.
Action directAction(int function) {
    // The number 5 is Dim here but Up in lineAction, so a number has to go to the function that
    // matches where it came from.
    switch (function) {
        case kOn:
            return Action::On;
        case kOff:
            return Action::Off;
        case kFade:
            return Action::Fade;
        case kDim:
            return Action::Dim;
        case kUp:
            return Action::Up;
        default:
            return Action::None;
    }
}

// The function nibble of a command seen on the power line, as the interface
// reports it unprompted: no Fade, and Dim and Up one lower than in a direct
// command (see LineFunction).
Action lineAction(int function) {
    switch (function) {
        case kLineOn:
            return Action::On;
        case kLineOff:
            return Action::Off;
        case kLineDim:
            return Action::Dim;
        case kLineUp:
            return Action::Up;
        default:
            return Action::None;
    }
}

// A full or empty mask gets a word of its own; other masks list their units in rising order. House
// 1 with mask 0x4800 (bits 14 and 11) gives "B2,B5".
std::string unitsText(int house, uint16_t mask) {
    if (mask == kAllUnits) {
        return std::string(1, houseLetter(house)) + " all";
    }
    if (mask == 0) {
        return std::string(1, houseLetter(house)) + " none";
    }
    std::string text;
    for (int unit = 1; unit <= kUnitsPerHouse; unit++) {
        if (mask & unitBit(unit)) {
            if (!text.empty()) {
                text += ',';
            }
            text += addressText(house, unit);
        }
    }
    return text;
}

// `function` is the number as it came, told when it names no action.
std::string describe(int house, Action action, int function, uint16_t mask, int level) {
    const std::string text = unitsText(house, mask);
    switch (action) {
        case Action::On:
            return text + " on";
        case Action::Off:
            return text + " off";
        case Action::Dim:
            // Cut to four bits just as carryOut does, so the text and the stored level agree.
            return text + " dim " + std::to_string(level & 0x0F);
        case Action::Fade:
            return text + " fade";
        case Action::Up:
            return text + " up";
        case Action::None:
            break;
    }
    return text + " function " + std::to_string(function);
}

}  // namespace

std::string addressText(int house, int unit) {
    return houseLetter(house) + std::to_string(unit);
}

std::string describeCommand(int house, int function, uint16_t mask, int level) {
    return describe(house, directAction(function), function, mask, level);
}

std::string describeLineCommand(int house, int function, uint16_t mask, int level) {
    return describe(house, lineAction(function), function, mask, level);
}

// The reference is into the live table, so later commands show through it.
const Module& House::module(int house, int unit) const {
    return modules_[slot(house, unit)];
}

size_t House::slot(int house, int unit) {
    // Without this check unit 17 of house A would land on index 16, which belongs to B1.
    if (house < 0 || house >= kHouses || unit < 1 || unit > kUnitsPerHouse) {
        throw std::out_of_range("no module at house " + std::to_string(house) + " unit " +
                                std::to_string(unit));
    }
    // A1 is index 0, B1 is 16 and P16 is 15 * 16 + 15 = 255.
    return static_cast<size_t>(house * kUnitsPerHouse + unit - 1);
}

bool House::apply(int house, int function, uint16_t mask, int level) {
    return carryOut(house, directAction(function), mask, level);
}

bool House::applyLine(int house, int function, uint16_t mask, int level) {
    return carryOut(house, lineAction(function), mask, level);
}

bool House::carryOut(int house, Action action, uint16_t mask, int level) {
    bool changed = false;
    for (int unit = 1; unit <= kUnitsPerHouse; unit++) {
        if (!(mask & unitBit(unit))) {
            continue;
        }
        Module& m = modules_[slot(house, unit)];
        // Kept to compare whole modules afterwards: On for a module already on at full brightness
        // counts as no change.
        const Module before = m;
        switch (action) {
            case Action::On:
                m = Module{true, kBrightest};
                break;
            case Action::Off:
                m.on = false;
                break;
            case Action::Dim:
                m = Module{true, level & 0x0F};
                break;
            case Action::Fade:
                // Counts from the kept level even when the module was off: off at 8 becomes on at
                // 9. At 15 the level stays put.
                m = Module{true, std::min(m.level + 1, kDimmest)};
                break;
            case Action::Up:
                m = Module{true, std::max(m.level - 1, kBrightest)};
                break;
            case Action::None:
                break;
        }
        changed = changed || !(m == before);
    }
    return changed;
}

}  // namespace cp290sim
