// x10d's command line and the paths it picks: the port, the socket named
// after the port's COMn, and the state file, from the options, the profile
// and the environment.
#include "options.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace x10d;

namespace {

// The environment of one case: every variable the paths read, set or unset.
struct Environment {
    // An empty string stands for an unset variable, so a case lists just the values it needs. The
    // rows of the case table fill these members by position, so their order must stay as it is.
    std::string xdgRuntime, runtimeDirectory, stateDirectory, xdgState, home = "/home/u";
};

// Each case runs in the same process, so every variable is either written or removed here;
// otherwise a value from the case before, or from the shell that started the test, would change
// the chosen paths. The three COM ports get different devices, so the device in a result shows
// which port was picked.
void apply(const Environment& e) {
    auto put = [](const char* name, const std::string& value) {
        if (value.empty()) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value.c_str(), 1);
        }
    };
    put("XDG_RUNTIME_DIR", e.xdgRuntime);
    put("RUNTIME_DIRECTORY", e.runtimeDirectory);
    put("STATE_DIRECTORY", e.stateDirectory);
    put("XDG_STATE_HOME", e.xdgState);
    put("HOME", e.home);
    ::setenv("X10_COM1", "/dev/ttyUSB0", 1);
    ::setenv("X10_COM2", "/dev/ttyUSB1", 1);
    ::setenv("X10_COM3", "/dev/ttyS2", 1);
}

// The arguments come by value because the program name is put in front and parseArguments takes
// pointers to writable characters.
Options parsed(std::vector<std::string> args) {
    args.insert(args.begin(), "x10d");
    std::vector<char*> argv;
    // The pointers are taken only after the insert, since inserting can move the strings and leave
    // earlier pointers dangling.
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    auto result = parseArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(std::holds_alternative<Options>(result));
    // A refused command line has already failed the check above; default options let the case go
    // on to its path checks instead of throwing from std::get.
    return std::holds_alternative<Options>(result) ? std::get<Options>(result) : Options{};
}

// The arguments, the profile's port and the environment go in; device, socket and state are the
// paths expected out.
struct PathCase {
    const char* name;
    std::vector<std::string> args;
    std::string profilePort;
    Environment env;
    std::string device, socket, state;
};

}  // namespace

TEST(DaemonOptions, ThePortTheSocketAndTheStateFile) {
    // Without XDG_RUNTIME_DIR the expected socket lies under /run/user/ and the number of whoever
    // runs the test, so it can't be a literal.
    const std::string uid = std::to_string(getuid());
    // Several rows set rivals on purpose. The systemd row has both runtime variables, and
    // RUNTIME_DIRECTORY wins under --system; its STATE_DIRECTORY holds two paths joined by a
    // colon, and the first is used. The last row sets STATE_DIRECTORY too, yet --state wins.
    const PathCase cases[] = {
        {"the profile's port, a user's runtime directory",
         {},
         "COM2:",
         {"/run/user/7", "", "", "", "/home/u"},
         "/dev/ttyUSB1",
         "/run/user/7/x10/COM2.sock",
         "/home/u/.local/state/x10/COM2.state"},
        {"COM1 without a profile, no runtime directory",
         {},
         "",
         {"", "", "", "/var/st", "/home/u"},
         "/dev/ttyUSB0",
         "/run/user/" + uid + "/x10/COM1.sock",
         "/var/st/x10/COM1.state"},
        {"--port COMn names the socket",
         {"--port", "com3:"},
         "COM2:",
         {"/run/user/7", "", "", "", "/home/u"},
         "/dev/ttyS2",
         "/run/user/7/x10/COM3.sock",
         "/home/u/.local/state/x10/COM3.state"},
        {"--port DEVICE: the profile's COMn names it",
         {"--port=/dev/ttyACM0"},
         "COM2:",
         {"/run/user/7", "", "", "", "/home/u"},
         "/dev/ttyACM0",
         "/run/user/7/x10/COM2.sock",
         "/home/u/.local/state/x10/COM2.state"},
        {"the system's, under systemd",
         {"--system"},
         "",
         {"/run/user/7", "/run/x10", "/var/lib/x10:/var/lib/other", "", "/"},
         "/dev/ttyUSB0",
         "/run/x10/COM1.sock",
         "/var/lib/x10/COM1.state"},
        {"the system's, without systemd",
         {"--system"},
         "COM2:",
         {"", "", "", "", "/root"},
         "/dev/ttyUSB1",
         "/run/x10/COM2.sock",
         "/root/.local/state/x10/COM2.state"},
        {"--socket and --state",
         {"--socket", "/tmp/s/x.sock", "--state", "/tmp/st"},
         "",
         {"/run/user/7", "", "/var/lib/x10", "", "/home/u"},
         "/dev/ttyUSB0",
         "/tmp/s/x.sock",
         "/tmp/st"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // This must come before choosePaths, whose result depends on these variables.
        apply(c.env);
        Profile profile;
        profile.port = c.profilePort;
        Paths paths = choosePaths(parsed(c.args), profile);
        EXPECT_EQ(paths.port.device, c.device);
        EXPECT_EQ(paths.socket.string(), c.socket);
        EXPECT_EQ(paths.state.string(), c.state);
    }
}

TEST(DaemonOptions, UsageErrors) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--port"}, "--port needs a port, COM1 to COM4, or a device"},
        {{"--socket="}, "--socket needs a path"},
        {{"--system=yes"}, "option --system takes no value"},
        {{"-x"}, "unknown option '-x'"},
        {{"COM1"}, "x10d takes no arguments, only options: 'COM1'"},
    };
    // Messages are compared whole, so a change of wording in the parser has to be made in this
    // table too.
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "x10d");
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        auto result = parseArguments(static_cast<int>(argv.size()), argv.data());
        // An assertion rather than an expectation, because std::get on the next line would throw
        // if the arguments had been accepted.
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.message;
        EXPECT_EQ(std::get<std::string>(result), c.message);
    }
}
