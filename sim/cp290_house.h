// The modules of the virtual house behind the interface: for each of the 256
// addresses (house A-P, unit 1-16) whether it is on and how far it is dimmed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "cp290_wire.h"

namespace cp290sim {

inline constexpr int kBrightest = 0;
inline constexpr int kDimmest = 15;

struct Module {
    bool on = false;
    int level = kBrightest;  // 0 brightest .. 15 dimmest

    bool operator==(const Module&) const = default;
};

// "A1", "P16".
std::string addressText(int house, int unit);

// One line for a command on a set of units: "A1 on", "A3 dim 8", "M all off",
// "B2,B5 fade", "C none up", "D4 function 9".
std::string describeCommand(int house, int function, uint16_t mask, int level);

class House {
  public:
    // house 0-15, unit 1-16.
    const Module& module(int house, int unit) const;

    // Carries out a command on every unit of the mask, as the modules would:
    // On switches on at full brightness; Off switches off and keeps the level
    // for later; Dim switches on at the given level; Fade dims one step and Up
    // brightens one step, both leaving the module on. Other functions change
    // nothing. Returns whether any module changed.
    bool apply(int house, int function, uint16_t mask, int level);

  private:
    static size_t slot(int house, int unit);

    std::array<Module, kHouses * kUnitsPerHouse> modules_{};
};

}  // namespace cp290sim
