#include "cp290_house.h"

#include <algorithm>
#include <stdexcept>

namespace cp290sim {

std::string addressText(int house, int unit) {
    return houseLetter(house) + std::to_string(unit);
}

std::string describeCommand(int house, int function, uint16_t mask, int level) {
    std::string text;
    if (mask == kAllUnits) {
        text = std::string(1, houseLetter(house)) + " all";
    } else if (mask == 0) {
        text = std::string(1, houseLetter(house)) + " none";
    } else {
        for (int unit = 1; unit <= kUnitsPerHouse; unit++) {
            if (mask & unitBit(unit)) {
                if (!text.empty()) {
                    text += ',';
                }
                text += addressText(house, unit);
            }
        }
    }
    switch (function) {
        case kOn:
            return text + " on";
        case kOff:
            return text + " off";
        case kDim:
            return text + " dim " + std::to_string(level & 0x0F);
        case kFade:
            return text + " fade";
        case kUp:
            return text + " up";
        default:
            return text + " function " + std::to_string(function);
    }
}

const Module& House::module(int house, int unit) const {
    return modules_[slot(house, unit)];
}

size_t House::slot(int house, int unit) {
    if (house < 0 || house >= kHouses || unit < 1 || unit > kUnitsPerHouse) {
        throw std::out_of_range("no module at house " + std::to_string(house) + " unit " +
                                std::to_string(unit));
    }
    return static_cast<size_t>(house * kUnitsPerHouse + unit - 1);
}

bool House::apply(int house, int function, uint16_t mask, int level) {
    bool changed = false;
    for (int unit = 1; unit <= kUnitsPerHouse; unit++) {
        if (!(mask & unitBit(unit))) {
            continue;
        }
        Module& m = modules_[slot(house, unit)];
        const Module before = m;
        switch (function) {
            case kOn:
                m = Module{true, kBrightest};
                break;
            case kOff:
                m.on = false;
                break;
            case kDim:
                m = Module{true, level & 0x0F};
                break;
            case kFade:
                m = Module{true, std::min(m.level + 1, kDimmest)};
                break;
            case kUp:
                m = Module{true, std::max(m.level - 1, kBrightest)};
                break;
            default:
                break;
        }
        changed = changed || !(m == before);
    }
    return changed;
}

}  // namespace cp290sim
