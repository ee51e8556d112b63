// The string table: every text, the ids that must stay absent, and each text
// fitting the buffer the program loads it into.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "lookup.h"
#include "resources/ids.h"

namespace {

using restest::FindString;

struct StringCase {
    UINT id;
    const char* text;
    int buffer;  // size of the buffer the program loads it into, NUL included
};

void PrintTo(const StringCase& c, std::ostream* os) {
    *os << "string " << c.id;
}

const StringCase kStringCases[] = {
    {IDS_APPNAME, "X10", 10},
    {IDS_ABOUT, "A&bout...", 80},
    {IDS_TITLE, "X10", 50},
    {IDS_ICONTITLE, "X10", 5},
    {111, "COM1:", 40},
    {112, "COM2:", 40},
    {113, "COM3:", 40},
    {114, "COM4:", 40},
    {IDS_COMSETTINGS, "600,n,8,1", 80},
    {IDS_CANTOPEN, "Cannot open port ", 80},
    {IDS_CANTSET, "Cannot set port parameters ", 80},
};

class StringTableTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringTableTest, TextFitsItsBuffer) {
    const StringCase& c = GetParam();
    const STRINGDEF* s = FindString(c.id);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->text, nullptr);
    EXPECT_STREQ(s->text, c.text);
    EXPECT_LT(static_cast<int>(std::strlen(s->text)), c.buffer);
}

INSTANTIATE_TEST_SUITE_P(Strings, StringTableTest, ::testing::ValuesIn(kStringCases),
                         [](const auto& info) { return "Id" + std::to_string(info.param.id); });

TEST(StringTable, HoldsExactlyTheseIds) {
    std::set<UINT> want;
    for (const StringCase& c : kStringCases) {
        want.insert(c.id);
    }
    std::multiset<UINT> got;
    for (const STRINGDEF& s : restest::Strings()) {
        got.insert(s.id);
    }
    EXPECT_EQ(got, std::multiset<UINT>(want.begin(), want.end()));
}

// The custom unit types stay without a name.
TEST(StringTable, CustomTypeNamesAreAbsent) {
    EXPECT_EQ(FindString(IDS_CUSTOM1), nullptr);
    EXPECT_EQ(FindString(IDS_CUSTOM2), nullptr);
}

}  // namespace
