// The platform's own settings: where profiles live and which device stands
// behind each port; the environment beats platform.ini, which beats the
// defaults.
#include "settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each variable a test below sets has to be listed here, or its value would leak into later tests
// and never be put back.
const char* const kVariables[] = {"X10_PROFILE_DIR", "XDG_CONFIG_HOME", "HOME",    "X10_COM1",
                                  "X10_COM2",        "X10_COM3",        "X10_COM4"};

// Clears the variables the settings read, and puts them back afterwards.
class Settings : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            // The value is copied into a string before unsetenv, which may invalidate the pointer
            // getenv gave. nullopt keeps "was not set" apart from "was set to empty".
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char templ[] = "/tmp/io-settings-XXXXXX";
        root = mkdtemp(templ);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        fs::remove_all(root);
    }

    // A null value removes the variable, while "" leaves it set but empty; the tests need both.
    void set(const char* name, const char* value) {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    fs::path root;
};

TEST_F(Settings, ProfileDirectory) {
    struct Case {
        const char* profileDir;
        const char* configHome;
        const char* home;
        const char* expected;
    };
    // X10_PROFILE_DIR is taken as it stands, while the other two get a suffix: "/c" gives "/c/x10"
    // and "/h" gives "/h/.config/x10". An empty value, or a relative XDG_CONFIG_HOME, falls
    // through to the next source.
    const Case cases[] = {
        {"/p/x", "/c", "/h", "/p/x"},
        {nullptr, "/c", "/h", "/c/x10"},
        {"", "/c", "/h", "/c/x10"},
        {nullptr, nullptr, "/h", "/h/.config/x10"},
        {nullptr, "", "/h", "/h/.config/x10"},
        {nullptr, "relative/dir", "/h", "/h/.config/x10"},
    };
    for (const Case& c : cases) {
        // home is joined without a null check, so every row must give one.
        SCOPED_TRACE(std::string(c.profileDir ? c.profileDir : "-") + " " +
                     (c.configHome ? c.configHome : "-") + " " + c.home);
        set("X10_PROFILE_DIR", c.profileDir);
        set("XDG_CONFIG_HOME", c.configHome);
        set("HOME", c.home);
        EXPECT_EQ(platform::settings::profileDirectory(), fs::path(c.expected));
    }
}

TEST_F(Settings, PortsDefaultToTheFirstFourSerialDevices) {
    set("X10_PROFILE_DIR", (root / "none").c_str());
    // "none" is never created, so there is no platform.ini and port n falls back to ttyS(n-1).
    // Numbers outside 1 to 4 give an empty string.
    EXPECT_EQ(platform::settings::comDevice(1), "/dev/ttyS0");
    EXPECT_EQ(platform::settings::comDevice(2), "/dev/ttyS1");
    EXPECT_EQ(platform::settings::comDevice(3), "/dev/ttyS2");
    EXPECT_EQ(platform::settings::comDevice(4), "/dev/ttyS3");
    EXPECT_EQ(platform::settings::comDevice(0), "");
    EXPECT_EQ(platform::settings::comDevice(5), "");
}

TEST_F(Settings, PlatformIniOverridesTheDefaultAndTheEnvironmentOverridesBoth) {
    set("X10_PROFILE_DIR", root.c_str());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // first comDevice call.
    std::ofstream(root / "platform.ini") << "; the ports of this machine\n"
                                         << "[Ports]\n"
                                         << "COM1=/dev/ttyUSB0\n"
                                         << "com3 = /dev/ttyACM1\n"
                                         << "COM4=\n";
    set("X10_COM3", "/dev/pts/7");
    set("X10_COM4", "");
    // COM1 comes from the file, COM2 is in neither place, COM3 is in both and the environment
    // wins, and COM4 is empty in both.
    EXPECT_EQ(platform::settings::comDevice(1), "/dev/ttyUSB0");
    EXPECT_EQ(platform::settings::comDevice(2), "/dev/ttyS1");
    EXPECT_EQ(platform::settings::comDevice(3), "/dev/pts/7");
    EXPECT_EQ(platform::settings::comDevice(4), "/dev/ttyS3") << "empty means not set";

    // Read afresh at every call.
    unsetenv("X10_COM3");
    // With the variable gone the file's entry shows through, which also proves that a lower-case
    // key with spaces around "=" is accepted.
    EXPECT_EQ(platform::settings::comDevice(3), "/dev/ttyACM1");
    // Opening the stream truncates the file, so COM1 is its only entry now.
    std::ofstream(root / "platform.ini") << "[Ports]\nCOM1=/dev/ttyUSB5\n";
    EXPECT_EQ(platform::settings::comDevice(1), "/dev/ttyUSB5");
}

}  // namespace
