// The modules of the virtual house follow the commands they are given.
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "cp290_house.h"

using namespace cp290sim;

// Gives commands to a House and reads its modules back, then checks the texts that describe such
// commands. Commands come in two numberings: apply and describeCommand take a direct command's,
// applyLine and describeLineCommand the power line's, and the same number can mean different
// things in them. A module's level counts downwards in brightness, from 0 for full to 15 for the
// dimmest. Houses are counted from 0, units from 1, and a mask names the units a command is for.
TEST(House, StartsWithEveryModuleOffAtFullBrightness) {
    const House house;
    for (int h = 0; h < kHouses; h++) {
        for (int u = 1; u <= kUnitsPerHouse; u++) {
            EXPECT_EQ(house.module(h, u), (Module{false, kBrightest}));
        }
    }
}

TEST(House, RefusesAddressesOutsideTheHouse) {
    const House house;
    // Valid houses are 0 to 15 and units 1 to 16, so these are the nearest values outside on both
    // sides. Unit 0 is refused because units do not start at zero.
    EXPECT_THROW(house.module(16, 1), std::out_of_range);
    EXPECT_THROW(house.module(-1, 1), std::out_of_range);
    EXPECT_THROW(house.module(0, 0), std::out_of_range);
    EXPECT_THROW(house.module(0, 17), std::out_of_range);
}

namespace {

// Commands given one after the other to unit C5, and the module after each.
struct Step {
    // Read in the numbering of the method handed to expectSteps.
    int function;
    int level;
    // The whole state is compared, so a step also pins what the command must leave alone, such as
    // the level after Off.
    Module after;
};
struct StepCase {
    const char* name;
    std::vector<Step> steps;
};

using Apply = bool (House::*)(int, int, uint16_t, int);

// The member pointer lets one runner serve both numberings. The steps of a case build on each
// other, while the next case starts from a new house with its modules off at level 0.
void expectSteps(Apply apply, std::span<const StepCase> cases) {
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        House house;
        for (const Step& s : c.steps) {
            (house.*apply)(2, s.function, unitBit(5), s.level);
            EXPECT_EQ(house.module(2, 5), s.after) << "after function " << s.function;
        }
    }
}

}  // namespace

TEST(House, EachFunctionActsOnTheModuleAsAModuleWould) {
    // Fade adds one to the level and Up takes one away, held within 0 and 15. An off module starts
    // from its kept level: a new one at 0 fades to 1 and comes on. A level of 20 is 0x14, whose
    // low four bits are 4.
    const StepCase cases[] = {
        {"on", {{kOn, 0, {true, 0}}}},
        {"on ignores the level", {{kOn, 9, {true, 0}}}},
        {"off keeps the level", {{kDim, 7, {true, 7}}, {kOff, 0, {false, 7}}}},
        {"dim sets the level and switches on", {{kDim, 8, {true, 8}}, {kDim, 3, {true, 3}}}},
        {"dim uses the low four bits", {{kDim, 20, {true, 4}}}},
        {"on after dim is full brightness", {{kDim, 12, {true, 12}}, {kOn, 0, {true, 0}}}},
        {"fade dims a step", {{kDim, 5, {true, 5}}, {kFade, 0, {true, 6}}}},
        {"fade stops at the dimmest", {{kDim, 15, {true, 15}}, {kFade, 0, {true, 15}}}},
        {"up brightens a step", {{kDim, 5, {true, 5}}, {kUp, 0, {true, 4}}}},
        {"up stops at the brightest", {{kUp, 0, {true, 0}}}},
        {"fade switches an off module on", {{kFade, 0, {true, 1}}}},
        {"other functions change nothing", {{kDim, 6, {true, 6}}, {9, 0, {true, 6}}}},
    };
    expectSteps(&House::apply, cases);
}

// A command seen on the power line numbers its functions as the line does:
// 2 On, 3 Off, 4 Dim, 5 Up, and nothing else, where a direct command has
// 4 Fade, 5 Dim and 6 Up.
TEST(House, CommandsFromTheLineReadTheLinesNumbering) {
    // Up ignores the level given with it: the 9 in the third step of its case still moves 4 to 3.
    // Off at 6 followed by Up gives 5 and on, so the kept level is where brightening resumes.
    const StepCase cases[] = {
        {"2 switches on at full brightness", {{4, 9, {true, 9}}, {2, 7, {true, 0}}}},
        {"3 switches off and keeps the level", {{4, 7, {true, 7}}, {3, 0, {false, 7}}}},
        {"4 dims to the level and switches on", {{4, 8, {true, 8}}, {4, 3, {true, 3}}}},
        {"4 uses the low four bits of the level", {{4, 20, {true, 4}}}},
        {"5 brightens a step", {{4, 5, {true, 5}}, {5, 0, {true, 4}}, {5, 9, {true, 3}}}},
        {"5 switches an off module on", {{4, 6, {true, 6}}, {3, 0, {false, 6}}, {5, 0, {true, 5}}}},
        {"5 stops at the brightest", {{5, 0, {true, 0}}}},
        {"6 is no Up on the line", {{4, 6, {true, 6}}, {6, 0, {true, 6}}}},
        {"0, 1 and 7 to 15 change nothing",
         {{4, 6, {true, 6}},
          {0, 0, {true, 6}},
          {1, 0, {true, 6}},
          {7, 0, {true, 6}},
          {15, 0, {true, 6}}}},
    };
    expectSteps(&House::applyLine, cases);
}

TEST(House, OnlyTheUnitsOfTheMaskInTheirHouseChange) {
    House house;
    // The first and last unit are in the mask to catch a bit order that is off by one; the loops
    // then look at the whole of all houses for strays.
    const uint16_t mask = unitBit(1) | unitBit(3) | unitBit(16);
    EXPECT_TRUE(house.apply(4, kOn, mask, 0));
    for (int h = 0; h < kHouses; h++) {
        for (int u = 1; u <= kUnitsPerHouse; u++) {
            const bool named = h == 4 && (u == 1 || u == 3 || u == 16);
            EXPECT_EQ(house.module(h, u).on, named) << h << "/" << u;
        }
    }
}

TEST(House, AllUnitsMaskReachesEveryUnitOfTheHouse) {
    House house;
    house.apply(12, kOn, kAllUnits, 0);
    house.apply(12, kDim, kAllUnits, 9);
    for (int u = 1; u <= kUnitsPerHouse; u++) {
        EXPECT_EQ(house.module(12, u), (Module{true, 9}));
        // The neighbouring house must still be as it was built.
        EXPECT_EQ(house.module(11, u), Module{});
    }
}

TEST(House, SaysWhetherAnythingChanged) {
    House house;
    EXPECT_TRUE(house.apply(0, kOn, unitBit(1), 0));
    // The same On again finds the module on at level 0 already, so it reports no change; neither
    // does an empty mask or a function without effect.
    EXPECT_FALSE(house.apply(0, kOn, unitBit(1), 0));
    EXPECT_FALSE(house.apply(0, kOn, 0, 0));
    EXPECT_FALSE(house.apply(0, 0, kAllUnits, 0));
}

TEST(DescribeCommand, NamesTheUnitsAndTheFunction) {
    struct Case {
        int house, function;
        uint16_t mask;
        int level;
        const char* line;
    };
    // A full mask is written "all" and an empty one "none"; otherwise the units are listed in
    // rising order. The level is shown for Dim, and a function without a name shows its number.
    const Case cases[] = {
        {0, kOn, unitBit(1), 0, "A1 on"},
        {0, kDim, unitBit(3), 8, "A3 dim 8"},
        {12, kOff, kAllUnits, 0, "M all off"},
        {1, kOff, unitBit(16), 0, "B16 off"},
        {2, kFade, unitBit(2) | unitBit(5), 0, "C2,C5 fade"},
        {3, kUp, 0, 0, "D none up"},
        {15, 9, unitBit(4), 0, "P4 function 9"},
        {4, kDim, kAllUnits, 15, "E all dim 15"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describeCommand(c.house, c.function, c.mask, c.level), c.line);
    }
}

TEST(DescribeCommand, ReadsACommandFromTheLineByTheLinesNumbering) {
    struct Case {
        int house, function;
        uint16_t mask;
        int level;
        const char* line;
    };
    // Function 4 is Dim here, where describeCommand would say fade. Level 31 is cut to its low
    // four bits, 15, so the text agrees with the level the house takes.
    const Case cases[] = {
        {0, 2, unitBit(1), 0, "A1 on"},
        {12, 3, kAllUnits, 0, "M all off"},
        {0, 4, unitBit(3), 8, "A3 dim 8"},
        {4, 4, kAllUnits, 31, "E all dim 15"},
        {2, 5, unitBit(2) | unitBit(5), 0, "C2,C5 up"},
        {3, 6, unitBit(4), 0, "D4 function 6"},
        {15, 0, 0, 0, "P none function 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describeLineCommand(c.house, c.function, c.mask, c.level), c.line);
    }
}
