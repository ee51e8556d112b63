// The units the daemon takes from X10.INI: the window's order and its
// refusal of a bad name, a unit's section by the name the window writes, a
// Lamp by the window's match of TYPE, descriptions cut as the window cuts
// them.
#include "profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

using namespace x10d;

namespace {

class DaemonProfile : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/x10d-profile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        file = dir / "X10.INI";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void put(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

    std::filesystem::path dir, file;
};

}  // namespace

TEST_F(DaemonProfile, UnitsTypesAndDescriptionsAsTheWindowReadsThem) {
    const std::string longDescr(70, 'x');
    put("[Interface]\nPort=COM2:\n"
        "[Units]\nA1=\nA2=\nB03=\nC4=\nD5=\nE6=\nF7=\nG8=\nq9=\nH10=\n"
        "[A1]\nDESCR=Hall lamp\nTYPE=Lamp\n"
        "[A2]\nDESCR=Kettle\nTYPE=Appliance\n"
        "[B3]\nDESCR=" +
        longDescr +
        "\nTYPE=l\n"
        "[C4]\nTYPE=LAMP\n"
        "[D5]\nDESCR=Fan\nTYPE=Misc\n"
        "[E6]\nDESCR=No type\n"
        "[F7]\nTYPE=Lamps\n"
        "[G8]\nTYPE=Unknown\n"
        "[H10]\nTYPE=Lamp\n");
    Profile p = loadProfile(file);
    EXPECT_EQ(p.problem, "");
    EXPECT_EQ(p.port, "COM2:");
    const struct {
        uint8_t hc;
        uint16_t unit;
        bool lamp;
        std::string descr;
        std::string type;
    } expected[] = {
        {0, 1, true, "Hall lamp", "Lamp"},
        {0, 2, false, "Kettle", "Appliance"},
        {1, 3, true, std::string(63, 'x'), "Lamp"},  // B03 reads section [B3]
        {2, 4, true, "", "Lamp"},
        {3, 5, false, "Fan", "Misc"},
        {4, 6, true, "No type", "Lamp"},  // an empty TYPE is a Lamp
        {5, 7, false, "", "Unknown"},     // Lamps names no type
        {6, 8, false, "", "Unknown"},
    };  // q9 is refused, and the units after it are not read
    ASSERT_EQ(p.units.size(), std::size(expected));
    for (size_t i = 0; i < p.units.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.units[i].hc, expected[i].hc);
        EXPECT_EQ(p.units[i].unit, expected[i].unit);
        EXPECT_EQ(p.units[i].lamp, expected[i].lamp);
        EXPECT_EQ(p.units[i].descr, expected[i].descr);
        EXPECT_EQ(p.units[i].type, expected[i].type);
    }
}

TEST_F(DaemonProfile, MissingFileIsEmpty) {
    Profile p = loadProfile(file);
    EXPECT_EQ(p.problem, "");
    EXPECT_EQ(p.port, "");
    EXPECT_TRUE(p.units.empty());
}

TEST_F(DaemonProfile, UnreadableFileIsEmptyAndSaysWhy) {
    std::filesystem::create_directory(file);
    Profile p = loadProfile(file);
    EXPECT_NE(p.problem, "");
    EXPECT_TRUE(p.units.empty());
}

TEST(DaemonProfileFile, InTheProfileDirectory) {
    ::setenv("X10_PROFILE_DIR", "/tmp/x10d-some-profile", 1);
    EXPECT_EQ(profileFile(), std::filesystem::path("/tmp/x10d-some-profile/X10.INI"));
}

// A unit named on a command line or in a request: an address whether the
// profile has it or not, else a whole description before a beginning of
// one, without regard to case.
TEST_F(DaemonProfile, UnitsFoundByAddressOrDescription) {
    put("[Units]\nA1=\nA2=\nB3=\nC4=\n"
        "[A1]\nDESCR=Hall lamp\nTYPE=Lamp\n"
        "[A2]\nDESCR=Hall\nTYPE=Appliance\n"
        "[B3]\nDESCR=Porch light\n"
        "[C4]\nDESCR=Porch fan\n");
    Profile p = loadProfile(file);
    using R = UnitLookup::Result;
    const struct {
        const char* name;
        R result;
        const char* address;
    } cases[] = {
        {"A1", R::Found, "A1"},     {"p16", R::Found, "P16"},    {"hall", R::Found, "A2"},
        {"HALL L", R::Found, "A1"}, {"porch l", R::Found, "B3"}, {"Porch", R::Ambiguous, ""},
        {"Attic", R::Unknown, ""},  {"A01", R::Unknown, ""},     {"A17", R::Unknown, ""},
        {"", R::Unknown, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnitLookup lookup = findUnit(c.name, p);
        EXPECT_EQ(lookup.result, c.result);
        if (c.result == R::Found) {
            EXPECT_EQ(lookup.unit.address(), c.address);
        }
    }
    EXPECT_EQ(findUnit("A1", p).unit.descr, "Hall lamp");
    EXPECT_TRUE(findUnit("A1", p).unit.lamp);
    EXPECT_EQ(findUnit("Porch", p).message,
              "'Porch' is ambiguous; it could be any of:\n  B3  Porch light\n  C4  Porch fan");
    EXPECT_EQ(findUnit("Attic", p).message,
              "no unit is called 'Attic': give an address (A1 to P16) or the description of a "
              "unit of " +
                  file.string());
}

TEST_F(DaemonProfile, PortsAsTheWindowPicksThem) {
    put("[Interface]\nPort=COM3:\n");
    ::setenv("X10_COM3", "/dev/ttyUSB7", 1);
    ::setenv("X10_COM2", "/dev/ttyUSB6", 1);
    Profile p = loadProfile(file);
    EXPECT_EQ(choosePort(std::nullopt, p).label(), "COM3 (/dev/ttyUSB7)");
    EXPECT_EQ(choosePort(std::string("com2"), p).label(), "COM2 (/dev/ttyUSB6)");
    EXPECT_EQ(choosePort(std::string("COM2:"), p).name, "COM2");
    EXPECT_EQ(choosePort(std::string("/dev/ttyACM0"), p).label(), "/dev/ttyACM0");
    EXPECT_EQ(choosePort(std::nullopt, Profile{}).name, "COM1");
    put("[Interface]\nPort=COM3\n");  // not as the window writes it: COM1
    EXPECT_EQ(choosePort(std::nullopt, loadProfile(file)).name, "COM1");
}
