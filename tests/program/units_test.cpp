// The unit table loaded from the profile: which names of "Units" load and
// which stop the loading, the type and description of each unit, the width
// of its description in the program's font, the writes of the unit dialog
// and of Del as they leave the file, and the table loaded at start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/x10.h"
#include "support/files.h"
#include "support/main_window.h"
#include "support/peer.h"
#include "support/program.h"
#include "support/script.h"
#include "testing.h"

namespace {

using testsupport::Address;
using testsupport::expectAddresses;
using testsupport::readFile;

// The program's text font, described here on its own: 10-pixel "Helv".
LOGFONT helv10() {
    LOGFONT f;
    std::memset(&f, 0, sizeof f);
    f.lfHeight = 10;
    f.lfQuality = 2;            // PROOF_QUALITY
    f.lfPitchAndFamily = 0x20;  // FF_SWISS, default pitch
    std::strcpy(f.lfFaceName, "Helv");
    return f;
}

// Width of text in a device context of hwnd, in the font f or, without one,
// in the context's own font.
int measure(HWND hwnd, const char* text, const LOGFONT* f) {
    HDC hdc = GetDC(hwnd);
    HFONT font = f ? CreateFontIndirect(f) : nullptr;
    HGDIOBJ old = font ? SelectObject(hdc, font) : nullptr;
    int width = LOWORD(GetTextExtent(hdc, text, static_cast<int>(std::strlen(text))));
    if (font) {
        SelectObject(hdc, old);
        DeleteObject(font);
    }
    ReleaseDC(hwnd, hdc);
    return width;
}

// A "Units" section listing the names in order, with empty values.
std::string unitsSection(const std::vector<std::string>& names) {
    std::string s = "[Units]\n";
    for (const std::string& n : names) {
        s += n + "=\n";
    }
    return s;
}

const char kBadUnit[] = "Bad unit in x10.ini";

}  // namespace

// GetUnits run directly, as the unit dialog and Del run it after a change:
// the main window is a plain window of the program's instance, lf is ready.
class UnitsTest : public testsupport::ProgramFixture {
  protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        testsupport::createProbeWindow();
        std::strcpy(szAppNameIni, "X10.INI");
        lf = helv10();
        testsupport::clearUnitTable();
    }

    void TearDown() override {
        types[3] = nullptr;
        types[4] = nullptr;
        ProgramFixture::TearDown();
    }

    void writeProfile(const std::string& text) { std::ofstream(profilePath()) << text; }

    // Writes the profile, loads the table from it and checks that the file
    // was only read.
    void load(const std::string& text) {
        writeProfile(text);
        boxes.clear();
        GetUnits();
        EXPECT_EQ(readFile(profilePath()), text) << "loading must not change the file";
    }

    void expectOneBadUnitBox() {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, kBadUnit);
        EXPECT_EQ(boxes[0].caption, "GetUnits");
        EXPECT_EQ(boxes[0].type, 0x0010u) << "OK button and the stop icon";
        EXPECT_EQ(boxes[0].owner, hWnd);
    }
};

struct NameCase {
    const char* name;
    bool accepted;  // as unit A1 between B2 and C3
};

TEST_F(UnitsTest, NamesLoadByTheirRulesAndTheFirstBadOneStopsTheLoading) {
    const NameCase cases[] = {
        {"A1", true},    {"A1x", true}, {"A01", true},   {"A+1", true}, {"A17", false},
        {"Q1", false},   {"a1", false}, {"A0", false},   {"A", false},  {"A-1", false},
        {"A016", false}, {"@1", false}, {"A1xy", false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        load(unitsSection({"B2", c.name, "C3"}));
        if (c.accepted) {
            EXPECT_TRUE(boxes.empty());
            expectAddresses({{1, 2}, {0, 1}, {2, 3}});
        } else {
            expectOneBadUnitBox();
            expectAddresses({{1, 2}});  // the name before stays, the one after is ignored
        }
    }
}

TEST_F(UnitsTest, TheLastAddressesOfTheRangeLoad) {
    load(unitsSection({"P16", "A16", "P1"}));
    EXPECT_TRUE(boxes.empty());
    expectAddresses({{15, 16}, {0, 16}, {15, 1}});
}

TEST_F(UnitsTest, OneBadNameInTheMiddleShowsOneBoxAndKeepsWhatCameBefore) {
    load(unitsSection({"A1", "Q2", "B3"}));
    expectOneBadUnitBox();
    expectAddresses({{0, 1}});
}

TEST_F(UnitsTest, NoUnitsSectionLoadsNoUnitAndSaysNothing) {
    ucount = 5;
    curr_unit = 3;
    load("[Interface]\nPort=COM1:\n");
    EXPECT_EQ(ucount, 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(curr_unit, 3) << "the selection is the callers' business";
}

struct TypeCase {
    const char* section;  // the unit's section lines, "" for none
    int type;
};

TEST_F(UnitsTest, TypeIsTheFirstNameThatBeginsWithTheValue) {
    const TypeCase cases[] = {
        {"", 230},           // no section at all
        {"DESCR=x\n", 230},  // no TYPE key
        {"TYPE=\n", 230},    // empty value: the first name
        {"TYPE=Lamp\n", 230},
        {"TYPE=lamp\n", 230},
        {"TYPE=LAMP\n", 230},
        {"TYPE=l\n", 230},
        {"TYPE=a\n", 231},
        {"TYPE=App\n", 231},
        {"TYPE=appl\n", 231},
        {"TYPE=APPLIANCE\n", 231},
        {"TYPE=MISC\n", 232},
        {"TYPE=m\n", 232},
        {"TYPE=Lamps\n", 235},  // runs past the end of every name
        {"TYPE=Appliances\n", 235},
        {"TYPE=Unknown\n", 235},  // never compared
        {"TYPE=u\n", 235},
        {"TYPE=Heater\n", 235},  // no custom type is set up
        {"TYPE=Lampe\n", 235},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(std::string("section: ") + c.section);
        std::string profile = unitsSection({"A1"});
        if (c.section[0] != '\0') {
            profile += std::string("\n[A1]\n") + c.section;
        }
        load(profile);
        ASSERT_EQ(ucount, 1);
        EXPECT_EQ(units[0]->type, c.type);
    }
}

TEST_F(UnitsTest, CustomTypesAreMatchedOnlyWhenTheyHaveNames) {
    std::strcpy(custom1, "Heater");
    std::strcpy(custom2, "Pump");
    types[3] = custom1;
    types[4] = custom2;
    const TypeCase cases[] = {
        {"TYPE=heat\n", 233},  {"TYPE=HEATER\n", 233}, {"TYPE=p\n", 234},
        {"TYPE=Pumps\n", 235}, {"TYPE=m\n", 232},      {"TYPE=\n", 230},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.section);
        load(unitsSection({"A1"}) + "\n[A1]\n" + c.section);
        ASSERT_EQ(ucount, 1);
        EXPECT_EQ(units[0]->type, c.type);
    }
    types[3] = nullptr;  // custom 1 switched off: Heater is unknown, Pump still found
    load(unitsSection({"A1", "A2"}) + "\n[A1]\nTYPE=Heater\n\n[A2]\nTYPE=Pump\n");
    ASSERT_EQ(ucount, 2);
    EXPECT_EQ(units[0]->type, 235);
    EXPECT_EQ(units[1]->type, 234);
}

struct DescrCase {
    const char* what;
    std::string value;     // DESCR in the file, or empty for no key
    std::string expected;  // the text loaded
};

TEST_F(UnitsTest, DescriptionIsCutTo63Characters) {
    const std::string s63 = "The lamp on the porch beside the front door, left of the bell!!";
    ASSERT_EQ(s63.size(), 63u);
    const DescrCase cases[] = {
        {"none", "", ""},
        {"short", "Porch light", "Porch light"},
        {"63 characters stay whole", s63, s63},
        {"64 characters lose the last", s63 + "X", s63},
        {"80 characters keep the first 63", s63 + "ABCDEFGHIJKLMNOPQ", s63},
    };
    for (const DescrCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string profile = unitsSection({"A1"}) + "\n[A1]\nTYPE=Misc\n";
        if (!c.value.empty()) {
            profile += "DESCR=" + c.value + "\n";
        }
        load(profile);
        ASSERT_EQ(ucount, 1);
        EXPECT_EQ(std::string(units[0]->text), c.expected);
        EXPECT_EQ(units[0]->descr, units[0]->text);
        EXPECT_EQ(units[0]->type, 232) << "TYPE is read before DESCR replaces it in text";
    }
}

TEST_F(UnitsTest, AUnitWithoutASectionIsALampWithoutDescription) {
    load(unitsSection({"A1", "C7"}) + "\n[A1]\nDESCR=Porch light\nTYPE=Misc\n");
    expectAddresses({{0, 1}, {2, 7}});
    EXPECT_EQ(units[1]->type, 230);
    EXPECT_STREQ(units[1]->text, "");
    EXPECT_EQ(units[1]->width, 0);
}

TEST_F(UnitsTest, TwoNamesForOneAddressAreTwoRecordsSharingOneStateBit) {
    state[0] = 0x0001;  // A1 believed on before the load
    load(unitsSection({"A1", "B2", "A01"}) +
         "\n[A1]\nDESCR=Porch light\nTYPE=Appliance\n\n[A01]\nDESCR=Wrong\nTYPE=Misc\n");
    EXPECT_TRUE(boxes.empty());
    expectAddresses({{0, 1}, {1, 2}, {0, 1}});
    for (int i : {0, 2}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(units[i]->type, 231) << "both read section A1, not A01";
        EXPECT_STREQ(units[i]->text, "Porch light");
    }
    EXPECT_EQ(state[0], 0x0001) << "loading leaves the believed state alone";
    for (int i : {0, 2}) {
        EXPECT_TRUE(state[units[i]->hc] & (1u << (units[i]->unit - 1)));
    }
    state[units[2]->hc] &= ~(1u << (units[2]->unit - 1));  // switch one off
    EXPECT_FALSE(state[units[0]->hc] & (1u << (units[0]->unit - 1))) << "the other is off too";
}

namespace {

// The 112 addresses written with three characters, A10 to P16, then names
// that read as other addresses: A01 to A09, B01 to B09 ...
std::vector<std::string> threeCharacterNames(int count) {
    std::vector<std::string> names;
    for (char h = 'A'; h <= 'P'; h++) {
        for (int n = 10; n <= 16; n++) {
            names.push_back(h + std::to_string(n));
        }
    }
    for (char h = 'A'; h <= 'P'; h++) {
        for (int n = 1; n <= 9; n++) {
            names.push_back(std::string(1, h) + "0" + std::to_string(n));
        }
    }
    names.resize(static_cast<size_t>(count));
    return names;
}

}  // namespace

TEST_F(UnitsTest, TheTableNotTheKeyListLimitsTheUnitsTo128) {
    struct Case {
        const char* what;
        const char* extra;  // the 129th name
    };
    const Case cases[] = {
        {"a good 129th name is not loaded", "C01"},
        {"a bad 129th name is not even looked at", "Q1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> names = threeCharacterNames(128);
        ASSERT_EQ(names[111], "P16");
        ASSERT_EQ(names[127], "B07");
        names.push_back(c.extra);
        load(unitsSection(names) + "\n[B7]\nDESCR=Last one\nTYPE=Misc\n");
        EXPECT_TRUE(boxes.empty());
        ASSERT_EQ(ucount, 128);
        EXPECT_EQ(units[0]->hc, 0);
        EXPECT_EQ(units[0]->unit, 10);
        EXPECT_EQ(units[111]->hc, 15);
        EXPECT_EQ(units[111]->unit, 16);
        EXPECT_EQ(units[112]->hc, 0);
        EXPECT_EQ(units[112]->unit, 1);
        EXPECT_EQ(units[127]->hc, 1);
        EXPECT_EQ(units[127]->unit, 7);
        EXPECT_STREQ(units[127]->text, "Last one");
        EXPECT_EQ(units[127]->type, 232);
    }
}

TEST_F(UnitsTest, AUnitAddedAfterManyNamesIsShown) {
    // 100 units listed: past what a 384-byte key list holds.
    std::vector<std::string> names = threeCharacterNames(100);
    writeProfile(unitsSection(names));
    WriteUnit(2, 5, 231, "New one");
    GetUnits();
    ASSERT_EQ(ucount, 101);
    EXPECT_EQ(units[100]->hc, 2);
    EXPECT_EQ(units[100]->unit, 5);
    EXPECT_EQ(units[100]->type, 231);
    EXPECT_STREQ(units[100]->text, "New one");
}

TEST_F(UnitsTest, DescriptionWidthIsMeasuredInTheProgramsFont) {
    const char* texts[] = {"Porch", "Porch light", "Porch light by the front door"};
    std::string profile = unitsSection({"A1", "A2", "A3", "A4"});
    for (int i = 0; i < 3; i++) {
        profile += "\n[A" + std::to_string(i + 1) + "]\nDESCR=" + texts[i] + "\n";
    }
    load(profile);
    ASSERT_EQ(ucount, 4);
    const LOGFONT font = helv10();
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(texts[i]);
        EXPECT_GT(units[i]->width, 0);
        EXPECT_EQ(units[i]->width, measure(hWnd, texts[i], &font));
    }
    EXPECT_LT(units[0]->width, units[1]->width);
    EXPECT_LT(units[1]->width, units[2]->width);
    EXPECT_EQ(units[3]->width, 0) << "no description";
    // The measure is the font's, not the device context's own font.
    ASSERT_NE(measure(hWnd, texts[2], nullptr), measure(hWnd, texts[2], &font));
}

// The writes that the unit dialog and Del make, seen in the file's bytes.
TEST_F(UnitsTest, WriteAndDeleteKeepEveryLineOfAHandEditedProfile) {
    writeProfile(
        "; X10 units, edited by hand\n"
        "[Interface]\n"
        "Port=COM2:\n"
        "Base=A\n"
        "\n"
        "; the house\n"
        "[Units]\n"
        "A1=\n"
        "; the porch\n"
        "B12=\n"
        "C3=\n"
        "\n"
        "[A1]\n"
        "DESCR=Porch light\n"
        "TYPE=Lamp\n"
        "\n"
        "; not a lamp\n"
        "[B12]\n"
        "TYPE=Appliance\n"
        "; kept for later\n"
        "\n"
        "[C3]\n"
        "TYPE=Misc\n");
    WriteUnit(3, 4, 231, "Garage door");  // D4, added
    DeleteUnit(1, 12);                    // B12, deleted
    EXPECT_EQ(readFile(profilePath()),
              "; X10 units, edited by hand\n"
              "[Interface]\n"
              "Port=COM2:\n"
              "Base=A\n"
              "\n"
              "; the house\n"
              "[Units]\n"
              "A1=\n"
              "; the porch\n"
              "C3=\n"
              "D4=\n"
              "\n"
              "[A1]\n"
              "DESCR=Porch light\n"
              "TYPE=Lamp\n"
              "\n"
              "; not a lamp\n"
              "[C3]\n"
              "TYPE=Misc\n"
              "\n"
              "[D4]\n"
              "DESCR=Garage door\n"
              "TYPE=Appliance\n");
    GetUnits();
    EXPECT_TRUE(boxes.empty());
    expectAddresses({{0, 1}, {2, 3}, {3, 4}});
    EXPECT_EQ(units[2]->type, 231);
    EXPECT_STREQ(units[2]->text, "Garage door");
}

TEST_F(UnitsTest, ChangingAUnitInPlaceMovesItToTheEndAndDropsAnEmptiedDescription) {
    writeProfile("[Units]\nA1=\nB2=\n\n[A1]\nDESCR=Porch light\nTYPE=Lamp\n\n[B2]\nTYPE=Misc\n");
    DeleteUnit(0, 1);  // the change: old key and section first
    WriteUnit(0, 1, 232, "");
    EXPECT_EQ(readFile(profilePath()), "[Units]\nB2=\nA1=\n\n[B2]\nTYPE=Misc\n\n[A1]\nTYPE=Misc\n");
}

TEST_F(UnitsTest, AddingOntoAListedUnitKeepsItsPlaceAndItsDescription) {
    writeProfile("[Units]\nA1=\nB2=\n\n[A1]\nDESCR=Porch light\nTYPE=Lamp\n\n[B2]\nTYPE=Misc\n");
    WriteUnit(0, 1, 231, "");
    EXPECT_EQ(readFile(profilePath()),
              "[Units]\nA1=\nB2=\n\n[A1]\nDESCR=Porch light\nTYPE=Appliance\n\n[B2]\nTYPE=Misc\n");
    WriteUnit(1, 2, 230, "Hall");
    EXPECT_EQ(readFile(profilePath()),
              "[Units]\nA1=\nB2=\n\n[A1]\nDESCR=Porch "
              "light\nTYPE=Appliance\n\n[B2]\nTYPE=Lamp\nDESCR=Hall\n");
}

TEST_F(UnitsTest, WritingIntoNoFileCreatesIt) {
    WriteUnit(15, 16, 235, "Attic");
    EXPECT_EQ(readFile(profilePath()), "[Units]\nP16=\n\n[P16]\nDESCR=Attic\nTYPE=Unknown\n");
}

TEST_F(UnitsTest, DeletingAUnitListedUnderAnotherNameLeavesThatName) {
    load(unitsSection({"A01"}) + "\n[A1]\nDESCR=Porch light\nTYPE=Misc\n");
    expectAddresses({{0, 1}});
    EXPECT_EQ(units[0]->type, 232);
    DeleteUnit(units[0]->hc, units[0]->unit);
    EXPECT_EQ(readFile(profilePath()), "[Units]\nA01=\n");
    GetUnits();
    expectAddresses({{0, 1}});
    EXPECT_EQ(units[0]->type, 230) << "back as a Lamp";
    EXPECT_STREQ(units[0]->text, "");
}

// The whole program: the table is loaded while the window is created.
class UnitsStartupTest : public testsupport::ProgramFixture {};

TEST_F(UnitsStartupTest, WindowCreationLoadsTheTableInTheProgramsFont) {
    std::ofstream(profilePath()) << "[Interface]\nPort=COM1:\n\n[Units]\nB3=\nA1=\nQ2=\nC4=\n\n"
                                    "[A1]\nDESCR=Porch light\nTYPE=appl\n";
    testsupport::Peer peer;
    setenv("X10_COM1", peer.path().c_str(), 1);
    curr_unit = 7;
    std::memset(&lf, 0, sizeof lf);  // as in a fresh process: window creation sets it
    testsupport::Script script;
    script.when(
        "the start-up reply is read", [] { return expecting == 0 && cid >= 0; },
        [&] {
            ASSERT_EQ(ucount, 2);
            EXPECT_EQ(curr_unit, 0);
            EXPECT_EQ(units[0]->hc, 1);
            EXPECT_EQ(units[0]->unit, 3);
            EXPECT_EQ(units[0]->type, 230);
            EXPECT_EQ(units[0]->width, 0);
            EXPECT_EQ(units[1]->hc, 0);
            EXPECT_EQ(units[1]->unit, 1);
            EXPECT_EQ(units[1]->type, 231);
            EXPECT_STREQ(units[1]->descr, "Porch light");
            const LOGFONT font = helv10();
            EXPECT_EQ(units[1]->width, measure(hWnd, "Porch light", &font));
        });
    script.run();
    ASSERT_EQ(boxes.size(), 1u) << "Q2 stops the loading";
    EXPECT_EQ(boxes[0].text, kBadUnit);
    EXPECT_EQ(boxes[0].caption, "GetUnits");
    EXPECT_EQ(boxes[0].type, 0x0010u);
}
