// Resources: strings, icons and dialog names by number or by name.
#include <cstring>

#include "platform_test.h"

using namespace platformtest;

namespace {

// Looks up strings, icons and dialogs in the test resource directory, by number or by name in
// either letter case, and checks what a failed lookup returns. The instance is a made-up non-null
// value; a null one selects the system's icons instead.
HINSTANCE inst() {
    return reinterpret_cast<HINSTANCE>(1);
}

class ResourceTest : public PlatformTest {};

TEST_F(ResourceTest, LoadStringCopiesAndCountsAtMostSizeMinusOne) {
    char buf[32];
    EXPECT_EQ(LoadString(inst(), 1, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "Hello");
    // Five bytes hold four characters and the terminating null, so "A longer string" is cut to "A
    // lo" and 4 is returned.
    char small[5];
    EXPECT_EQ(LoadString(inst(), 2, small, sizeof small), 4);
    EXPECT_STREQ(small, "A lo");
    std::strcpy(buf, "junk");
    EXPECT_EQ(LoadString(inst(), 99, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(LoadString(inst(), 3, buf, sizeof buf), 0);  // present but empty
    EXPECT_EQ(LoadString(inst(), 1, nullptr, 10), 0);
    EXPECT_EQ(LoadString(inst(), 1, buf, 0), 0);
}

TEST_F(ResourceTest, IconsAreFoundByNameOrNumberAndKept) {
    HICON byName = LoadIcon(inst(), "dot");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(LoadIcon(inst(), MAKEINTRESOURCE(1)), byName);
    EXPECT_EQ(LoadIcon(inst(), "#1"), byName);
    EXPECT_EQ(LoadIcon(inst(), "NOSUCH"), nullptr);
    EXPECT_EQ(LoadIcon(nullptr, "DOT"), nullptr);  // no instance: the system's icons
    EXPECT_NE(LoadIcon(nullptr, MAKEINTRESOURCE(32513)), nullptr);
}

TEST_F(ResourceTest, DialogsAreFoundWithoutRegardToCase) {
    HWND owner = makeShownWindow();
    std::vector<std::string> seen;
    // The 0 given to EndDialog becomes DialogBox's result, so a template that is found gives 0.
    // Number 9 has none: it gives -1 without reaching the handler, hence three names for four
    // calls.
    platform::testing::setDialogHandler([&](HWND h, const std::string& name) {
        seen.push_back(name);
        EndDialog(h, 0);
    });
    EXPECT_EQ(DialogBox(inst(), "pick", owner, nullptr), 0);
    EXPECT_EQ(DialogBox(inst(), "Bare", owner, nullptr), 0);
    EXPECT_EQ(DialogBox(inst(), MAKEINTRESOURCE(3), owner, nullptr), 0);
    EXPECT_EQ(DialogBox(inst(), MAKEINTRESOURCE(9), owner, nullptr), -1);
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
