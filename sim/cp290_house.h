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

// What a command tells a module to do. Direct commands (Function) and
// commands seen on the power line (LineFunction) number their functions
// differently; both come down to these.
enum class Action { None, On, Off, Dim, Fade, Up };

// One line for a direct command on a set of units, its function read as
// Function: "A1 on", "A3 dim 8", "M all off", "B2,B5 fade", "C none up",
// "D4 function 9".
std::string describeCommand(int house, int function, uint16_t mask, int level);
// The same for a command seen on the power line, its function read as
// LineFunction: 4 is "dim", 5 is "up", and 6 is "function 6".
std::string describeLineCommand(int house, int function, uint16_t mask, int level);

class House {
  public:
    // house 0-15, unit 1-16.
    const Module& module(int house, int unit) const;

    // Carries out a direct command (function read as Function) on every unit
    // of the mask, as the modules would: On switches on at full brightness;
    // Off switches off and keeps the level for later; Dim switches on at the
    // given level; Fade dims one step and Up brightens one step, both leaving
    // the module on. Other functions change nothing. Returns whether any
    // module changed.
    bool apply(int house, int function, uint16_t mask, int level);
    // The same for a command seen on the power line, its function read as
    // LineFunction: On, Off, Dim and Up act as above; other functions change
    // nothing.
    bool applyLine(int house, int function, uint16_t mask, int level);

  private:
    static size_t slot(int house, int unit);
    bool carryOut(int house, Action action, uint16_t mask, int level);

    std::array<Module, std::size_t{kHouses} * kUnitsPerHouse> modules_{};
};

}  // namespace cp290sim
