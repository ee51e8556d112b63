// The MQTT settings: each option over the file's key, the defaults made of
// the host name and the port, the node cleaned, the wrong ones refused; the
// password file refused when others may read it, its password never in a
// message.
#include "mqtt_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "options.h"

using namespace x10d;
namespace fs = std::filesystem;

namespace {

// Returns the settings of a choice that is expected to succeed. The reason is streamed only when
// the check fails, so std::get<std::string> is not reached on success, where it would throw.
// ASSERT_TRUE can't be used in a function that returns a value, hence the default settings as a
// fallback, which let the caller's own checks go on.
MqttSettings chosen(const MqttOptions& options, const std::map<std::string, std::string>& file,
                    const MqttContext& context = {"myhost", "COM1", std::nullopt}) {
    auto result = chooseMqttSettings(options, file, context);
    EXPECT_TRUE(std::holds_alternative<MqttSettings>(result)) << std::get<std::string>(result);
    return std::holds_alternative<MqttSettings>(result) ? std::get<MqttSettings>(result)
                                                        : MqttSettings{};
}

// The counterpart of chosen. Settings that were accepted come back as an empty string, so a
// comparison with the expected reason fails instead of throwing.
std::string refused(const MqttOptions& options, const std::map<std::string, std::string>& file) {
    auto result = chooseMqttSettings(options, file, {"myhost", "COM1", std::nullopt});
    return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "";
}

// Gives each test a directory of its own. GoogleTest builds a new fixture object for every test,
// so files from one test can't be seen by another.
class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/x10-mqtt-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    // Writes the file, then sets its mode, so the mode is exactly the one asked for whatever the
    // umask. The stream is a temporary that closes at the end of its statement, so the text is on
    // file before chmod runs. An existing file of that name is replaced.
    fs::path write(const std::string& name, const std::string& text, mode_t mode) {
        fs::path file = dir / name;
        std::ofstream(file, std::ios::binary) << text;
        ::chmod(file.c_str(), mode);
        return file;
    }
    fs::path dir;
};

TEST(MqttSettings, NoHostIsOffAndTheDefaultsComeFromTheHostAndThePort) {
    MqttSettings off = chosen({}, {});
    EXPECT_FALSE(off.enabled);

    MqttOptions o;
    o.host = "broker.lan";
    // The dot in "my.host" becomes an underscore in the node, and the prefix and client id are
    // made from the node after cleaning. With no credentials directory in the context, the
    // password file stays empty.
    MqttSettings s = chosen(o, {}, {"my.host", "COM2", std::nullopt});
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.host, "broker.lan");
    EXPECT_EQ(s.port, 1883);
    EXPECT_EQ(s.node, "my_host_COM2");
    EXPECT_EQ(s.prefix, "x10/my_host_COM2");
    EXPECT_EQ(s.discoveryPrefix, "homeassistant");
    EXPECT_EQ(s.clientId, "x10d_my_host_COM2");
    EXPECT_EQ(s.passwordFile, fs::path());
}

TEST(MqttSettings, EveryOptionWinsOverTheFile) {
    const std::map<std::string, std::string> file = {
        {"host", "file-host"},      {"port", "1000"},          {"clientid", "file-id"},
        {"user", "file-user"},      {"passwordfile", "/f/pw"}, {"cafile", "/f/ca"},
        {"certfile", "/f/cert"},    {"keyfile", "/f/key"},     {"prefix", "file/prefix"},
        {"discoveryprefix", "fha"}, {"node", "file-node"},
    };
    // The file is tried alone first, which proves that each key is read at all. The second half
    // then shows that the options replace those values.
    MqttSettings fromFile = chosen({}, file);
    EXPECT_EQ(fromFile.host, "file-host");
    EXPECT_EQ(fromFile.port, 1000);
    EXPECT_EQ(fromFile.clientId, "file-id");
    EXPECT_EQ(fromFile.user, "file-user");
    EXPECT_EQ(fromFile.passwordFile, "/f/pw");
    EXPECT_EQ(fromFile.cafile, "/f/ca");
    EXPECT_EQ(fromFile.certfile, "/f/cert");
    EXPECT_EQ(fromFile.keyfile, "/f/key");
    EXPECT_EQ(fromFile.prefix, "file/prefix");
    EXPECT_EQ(fromFile.discoveryPrefix, "fha");
    EXPECT_EQ(fromFile.node, "file-node");

    MqttOptions o;
    o.host = "opt-host";
    o.port = "2000";
    o.clientId = "opt-id";
    o.user = "opt-user";
    o.passwordFile = "/o/pw";
    o.cafile = "/o/ca";
    o.certfile = "/o/cert";
    o.keyfile = "/o/key";
    o.prefix = "opt/prefix";
    o.discoveryPrefix = "oha";
    // The space is turned into an underscore, so a node given outright is cleaned just like one
    // made from the host name.
    o.node = "opt node";
    MqttSettings s = chosen(o, file);
    EXPECT_EQ(s.host, "opt-host");
    EXPECT_EQ(s.port, 2000);
    EXPECT_EQ(s.clientId, "opt-id");
    EXPECT_EQ(s.user, "opt-user");
    EXPECT_EQ(s.passwordFile, "/o/pw");
    EXPECT_EQ(s.cafile, "/o/ca");
    EXPECT_EQ(s.certfile, "/o/cert");
    EXPECT_EQ(s.keyfile, "/o/key");
    EXPECT_EQ(s.prefix, "opt/prefix");
    EXPECT_EQ(s.discoveryPrefix, "oha");
    EXPECT_EQ(s.node, "opt_node");
}

TEST(MqttSettings, TheNodeKeepsLettersDigitsUnderscoreAndHyphenAlone) {
    EXPECT_EQ(cleanNode("myhost_COM1"), "myhost_COM1");
    EXPECT_EQ(cleanNode("a-b_c9"), "a-b_c9");
    EXPECT_EQ(cleanNode("host.example.org/COM1"), "host_example_org_COM1");
    // Cleaning works byte by byte: the accented letter is two bytes in UTF-8, so with the space, #
    // and + it leaves five underscores.
    EXPECT_EQ(cleanNode("h\xC3\xA9 #+"), "h_____");
    MqttOptions o;
    o.host = "b";
    // The literal is split after \xBC because a hex escape takes in every hex digit that follows,
    // and the "c" of "che" is one.
    EXPECT_EQ(chosen(o, {},
                     {"k\xC3\xBC"
                      "che",
                      "COM3", std::nullopt})
                  .node,
              "k__che_COM3");
}

TEST(MqttSettings, TlsPortsCredentialAndRefusals) {
    MqttOptions tls;
    // A CA file turns the default port from 1883 to 8883 when no port is given.
    tls.host = "b";
    tls.cafile = "/ca.pem";
    EXPECT_EQ(chosen(tls, {}).port, 8883);

    // Every row names a host, since without one MQTT is simply off. The row with a certificate
    // alone lacks both the key and the CA file, yet must report the key, so the pair is checked
    // before the CA file.
    const struct {
        std::map<std::string, std::string> file;
        std::string message;
    } cases[] = {
        {{{"host", "b"}, {"port", "0"}}, "the MQTT port '0' is not a number from 1 to 65535"},
        {{{"host", "b"}, {"port", "65536"}},
         "the MQTT port '65536' is not a number from 1 to 65535"},
        {{{"host", "b"}, {"port", "18x"}}, "the MQTT port '18x' is not a number from 1 to 65535"},
        {{{"host", "b"}, {"certfile", "/c"}},
         "the MQTT client certificate and its key go together: give both CertFile and KeyFile, "
         "or neither"},
        {{{"host", "b"}, {"certfile", "/c"}, {"keyfile", "/k"}},
         "an MQTT client certificate needs the broker's CA file (CAFile)"},
        {{{"host", "b"}, {"passwordfile", "/p"}},
         "an MQTT password file needs the user it is the password of (User)"},
        {{{"host", "b"}, {"prefix", "x10/#"}},
         "the MQTT topic prefix 'x10/#' must not be empty, hold + or #, or begin or end with /"},
        {{{"host", "b"}, {"prefix", "x10/"}},
         "the MQTT topic prefix 'x10/' must not be empty, hold + or #, or begin or end with /"},
        {{{"host", "b"}, {"discoveryprefix", "+"}},
         "the discovery prefix '+' must not be empty, hold + or #, or begin or end with /"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refused({}, c.file), c.message);
    }
}

// x10d's command line, as argv gives it.
std::variant<Options, std::string> parsed(std::vector<std::string> args) {
    // argv[0] is the program's name, as main would receive it.
    args.insert(args.begin(), "x10d");
    // The pointers lead into the strings of args, so they are taken only after the insert, which
    // may move those strings, and args must stay unchanged until parseArguments returns.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    return parseArguments(static_cast<int>(argv.size()), argv.data());
}

// Both spellings are covered, "--name value" and "--name=value". The port stays text at this
// stage; chooseMqttSettings is what turns it into a number and checks its range.
TEST(MqttOptions, EachOptionSetsItsSettingEitherWay) {
    auto result = parsed({"--mqtt-host",
                          "h",
                          "--mqtt-port=1884",
                          "--mqtt-user",
                          "u",
                          "--mqtt-password-file",
                          "/pw",
                          "--mqtt-cafile",
                          "/ca",
                          "--mqtt-certfile",
                          "/cert",
                          "--mqtt-keyfile=/key",
                          "--mqtt-client-id",
                          "id",
                          "--mqtt-prefix",
                          "p/q",
                          "--mqtt-discovery-prefix",
                          "ha",
                          "--node",
                          "n"});
    ASSERT_TRUE(std::holds_alternative<Options>(result)) << std::get<std::string>(result);
    const MqttOptions& m = std::get<Options>(result).mqtt;
    EXPECT_EQ(m.host, "h");
    EXPECT_EQ(m.port, "1884");
    EXPECT_EQ(m.user, "u");
    EXPECT_EQ(m.passwordFile, "/pw");
    EXPECT_EQ(m.cafile, "/ca");
    EXPECT_EQ(m.certfile, "/cert");
    EXPECT_EQ(m.keyfile, "/key");
    EXPECT_EQ(m.clientId, "id");
    EXPECT_EQ(m.prefix, "p/q");
    EXPECT_EQ(m.discoveryPrefix, "ha");
    EXPECT_EQ(m.node, "n");

    // A value missing at the end of the line and an empty one after "=" are refused with the same
    // wording.
    auto missing = parsed({"--mqtt-port"});
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing), "--mqtt-port needs a value");
    auto empty = parsed({"--node="});
    ASSERT_TRUE(std::holds_alternative<std::string>(empty));
    EXPECT_EQ(std::get<std::string>(empty), "--node needs a value");
}

// Adds nothing to TempDir; TEST_F takes the suite's name from the fixture class, so this gives the
// tests below a name of their own.
class MqttPasswordFile : public TempDir {};

// The context's third member is a directory searched for a file called "mqtt-password". A password
// file named in the options wins over it. The user is set because a password file without one is
// refused.
TEST_F(MqttPasswordFile, TheCredentialIsTheFileWhenNoneIsNamed) {
    fs::path credential = write("mqtt-password", "s3cret\n", 0400);
    MqttOptions o;
    o.host = "b";
    o.user = "x10";
    EXPECT_EQ(chosen(o, {}, {"h", "COM1", dir}).passwordFile, credential);
    o.passwordFile = "/named";
    EXPECT_EQ(chosen(o, {}, {"h", "COM1", dir}).passwordFile, "/named");
    // No credential there: none.
    o.passwordFile.reset();
    // A directory without the credential is no error and leaves the path empty.
    EXPECT_EQ(chosen(o, {}, {"h", "COM1", dir / "none"}).passwordFile, fs::path());
}

// The password ends at the first line end, and a carriage return before it is dropped. A file
// without a line end counts whole, and an empty file gives an empty password, not a problem.
TEST_F(MqttPasswordFile, ItsFirstLineIsThePassword) {
    for (const auto& [text, password] :
         std::vector<std::pair<std::string, std::string>>{{"s3cret\n", "s3cret"},
                                                          {"s3cret\r\nmore\n", "s3cret"},
                                                          {"no end", "no end"},
                                                          {"", ""}}) {
        PasswordRead read = readPasswordFile(write("pw", text, 0600));
        // ASSERT and not EXPECT, as the next check dereferences the optional.
        ASSERT_TRUE(read.password.has_value()) << read.problem;
        EXPECT_EQ(*read.password, password);
    }
    // Read-only for the owner is accepted too, so the rule is about the group's and others' bits
    // and not about the exact mode 0600.
    EXPECT_TRUE(readPasswordFile(write("pw4", "p\n", 0400)).password.has_value());
}

TEST_F(MqttPasswordFile, OneTheGroupOrOthersMayReadIsRefusedWithoutSayingThePassword) {
    // Each mode gives the group or others at least one right. 0602 lets others write but not read,
    // and is refused all the same. The owner may write in all of them, so the same file can be
    // written anew on each pass.
    for (mode_t mode : {0640, 0604, 0644, 0660, 0602}) {
        fs::path file = write("pw", "s3cret\n", mode);
        PasswordRead read = readPasswordFile(file);
        EXPECT_FALSE(read.password.has_value()) << std::oct << mode;
        char shown[8];
        // Pads to four octal digits, so 0640 is shown as "0640", the form the message uses.
        std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(mode));
        EXPECT_EQ(read.problem, "the MQTT password file " + file.string() +
                                    " may be read or written by others (mode " + shown +
                                    "): refused; make it the owner's alone (chmod 600 " +
                                    file.string() + ")");
        // The comparison above already implies this; stated on its own, it still holds the rule if
        // the wording of the message changes.
        EXPECT_EQ(read.problem.find("s3cret"), std::string::npos);
    }
    PasswordRead missing = readPasswordFile(dir / "none");
    EXPECT_FALSE(missing.password.has_value());
    EXPECT_EQ(missing.problem, "cannot read the MQTT password file " + (dir / "none").string() +
                                   ": No such file or directory");
    // Only the refusal is checked for a directory, not its wording.
    PasswordRead directory = readPasswordFile(dir);
    EXPECT_FALSE(directory.password.has_value());
}

// Keys come back in lower case, the form chooseMqttSettings looks them up by. Spaces around "="
// and the quotes around a value are dropped, and the Host under [Other] must not replace the one
// under [MQTT]. Mode 0644 is accepted here: the rule on the password file's mode does not apply to
// this file.
TEST_F(MqttPasswordFile, TheSectionOfX10dIniIsReadWithItsKeysInAnyCase) {
    fs::path file = write("x10d.ini",
                          "; x10d's own settings\n[MQTT]\nHost=broker\nport = 1884\n"
                          "DiscoveryPrefix=\"ha\"\n[Other]\nHost=no\n",
                          0644);
    auto read = readMqttSection(file);
    // The inner parentheses are needed because the comma in the map's template arguments would
    // otherwise split the macro's argument.
    ASSERT_TRUE((std::holds_alternative<std::map<std::string, std::string>>(read)));
    const auto& keys = std::get<std::map<std::string, std::string>>(read);
    EXPECT_EQ(keys, (std::map<std::string, std::string>{
                        {"host", "broker"}, {"port", "1884"}, {"discoveryprefix", "ha"}}));
    // A file that does not exist reads as an empty section and not as an error, so the settings
    // can come from the command line alone.
    auto none = readMqttSection(dir / "none.ini");
    ASSERT_TRUE((std::holds_alternative<std::map<std::string, std::string>>(none)));
    EXPECT_TRUE((std::get<std::map<std::string, std::string>>(none).empty()));
}

}  // namespace
