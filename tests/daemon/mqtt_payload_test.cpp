// The MQTT command topics and payloads, each read into the command it asks
// for or refused with its reason; the brightness to the interface's 16
// levels; Home Assistant's discovery configs field by field.
#include "mqtt_payload.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mqtt_discovery.h"

using namespace x10d::mqtt;

namespace {

// A parse written out: "on A1", "dim A1 8", "house A ALL_LAMPS_DIM 3", or
// "refused: <reason>".
std::string shown(const Parsed& parsed) {
    // get_if gives null when the variant holds another alternative, so each kind is tried in turn
    // and the house command is what remains at the end.
    if (auto* r = std::get_if<Refused>(&parsed)) {
        return "refused: " + r->reason;
    }
    if (auto* u = std::get_if<UnitCommand>(&parsed)) {
        // Whatever is neither On nor Off is written as "dim", so a new verb in UnitCommand would
        // show up here under that name until it gets a branch of its own.
        const char* verb = u->verb == UnitCommand::Verb::On    ? "on"
                           : u->verb == UnitCommand::Verb::Off ? "off"
                                                               : "dim";
        std::string text = std::string(verb) + " " + addressOf(u->hc, u->unit);
        if (u->verb == UnitCommand::Verb::Dim) {
            text += " " + std::to_string(u->level);
        }
        return text;
    }
    // std::get throws if the variant holds anything else, so a further alternative in Parsed would
    // end the test with an exception rather than print a wrong text.
    const auto& h = std::get<HouseAllCommand>(parsed);
    // Indexed by the verb's numeric value, so the order must be that of HouseCommand::Verb. A verb
    // added or moved there without a change here would print the wrong name or read past the end.
    const char* names[] = {"ALL_ON", "ALL_OFF", "ALL_LAMPS_FADE", "ALL_LAMPS_DIM"};
    // The house code counts from 0: 0 is written as A and 15 as P.
    std::string text = "house " + std::string(1, static_cast<char>('A' + h.hc)) + " " +
                       names[static_cast<int>(h.command.verb)];
    if (h.command.verb == HouseCommand::Verb::AllLampsDim) {
        text += " " + std::to_string(h.command.level);
    }
    return text;
}

// Each row goes through parseMessage with the prefix "x10/n" and is compared as text. The rows pin
// exact matching: no trimming, no change of case, no leading zeros, and a slash required after the
// prefix. Brightness runs against the level, so 255 gives level 0 and 1 gives level 15, while 0
// turns the unit off instead of dimming it.
TEST(MqttPayload, EveryTopicAndPayload) {
    const struct {
        // These are std::string and not C strings because one payload holds a NUL in its middle.
        // It is built with its length of 3, and the refusal shows that byte as '?'.
        std::string topic, payload, expected;
    } cases[] = {
        {"x10/n/A1/set", "ON", "on A1"},
        {"x10/n/P16/set", "OFF", "off P16"},
        {"x10/n/A1/set", "on", "refused: 'on' is not ON or OFF"},
        {"x10/n/A1/set", "ON ", "refused: 'ON ' is not ON or OFF"},
        {"x10/n/A1/set", "", "refused: '' is not ON or OFF"},
        {"x10/n/A1/set", std::string("O\0N", 3), "refused: 'O?N' is not ON or OFF"},
        {"x10/n/A01/set", "ON", "refused: there is no such command topic"},
        {"x10/n/a1/set", "ON", "refused: there is no such command topic"},
        {"x10/n/Q1/set", "ON", "refused: there is no such command topic"},
        {"x10/n/A17/set", "ON", "refused: there is no such command topic"},
        {"x10/n/A0/set", "ON", "refused: there is no such command topic"},
        {"x10/n/A1/state", "ON", "refused: there is no such command topic"},
        {"x10/other/A1/set", "ON", "refused: there is no such command topic"},
        {"x10/nA1/set", "ON", "refused: there is no such command topic"},
        {"x10/n/A1/brightness/set", "255", "dim A1 0"},
        {"x10/n/A1/brightness/set", "128", "dim A1 8"},
        {"x10/n/A1/brightness/set", "1", "dim A1 15"},
        {"x10/n/A1/brightness/set", "0", "off A1"},
        {"x10/n/A1/brightness/set", "256", "refused: '256' is not a brightness from 0 to 255"},
        {"x10/n/A1/brightness/set", "-1", "refused: '-1' is not a brightness from 0 to 255"},
        {"x10/n/A1/brightness/set", "012", "refused: '012' is not a brightness from 0 to 255"},
        {"x10/n/A1/brightness/set", "1000", "refused: '1000' is not a brightness from 0 to 255"},
        {"x10/n/A/all/set", "ALL_ON", "house A ALL_ON"},
        {"x10/n/P/all/set", "ALL_OFF", "house P ALL_OFF"},
        {"x10/n/C/all/set", "ALL_LAMPS_FADE", "house C ALL_LAMPS_FADE"},
        {"x10/n/C/all/set", "ALL_LAMPS_DIM 15", "house C ALL_LAMPS_DIM 15"},
        {"x10/n/C/all/set", "ALL_LAMPS_DIM 0", "house C ALL_LAMPS_DIM 0"},
        {"x10/n/C/all/set", "ALL_LAMPS_DIM 16",
         "refused: 'ALL_LAMPS_DIM 16' is not ALL_ON, ALL_OFF, ALL_LAMPS_FADE or ALL_LAMPS_DIM "
         "and a level 0 to 15"},
        {"x10/n/C/all/set", "ALL_LAMPS_DIM",
         "refused: 'ALL_LAMPS_DIM' is not ALL_ON, ALL_OFF, ALL_LAMPS_FADE or ALL_LAMPS_DIM and "
         "a level 0 to 15"},
        {"x10/n/Q/all/set", "ALL_ON", "refused: there is no such command topic"},
        {"x10/n/A1/all/set", "ALL_ON", "refused: there is no such command topic"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(parseMessage("x10/n", c.topic, c.payload)), c.expected)
            << c.topic << " " << c.payload;
    }
    // A refusal quotes at most 40 characters of the payload: of these 50, the first 40 appear,
    // followed by "...". This keeps a huge message from filling the reason.
    const std::string longPayload(50, 'x');
    EXPECT_EQ(shown(parseMessage("x10/n", "x10/n/A1/set", longPayload)),
              "refused: '" + std::string(40, 'x') + "...' is not ON or OFF");
}

// The pairs sit on both sides of the midpoints. Level 0 stands for 255 and level 1 for about
// 239.06, with the midpoint near 247.03, so 248 gives 0 and 247 gives 1. At the dim end, levels 14
// and 15 stand for about 31.9 and 15.9, so 24 gives 14 and 23 gives 15. Brightness 1 still gives
// 15, the dimmest level there is; 0 is left out because parseMessage makes it an off.
TEST(MqttPayload, BrightnessToTheNearestOfTheSixteenLevels) {
    // Level L stands for 255 * (16 - L) / 16.
    const std::pair<int, int> cases[] = {
        {255, 0}, {248, 0}, {247, 1}, {240, 1}, {239, 1}, {232, 1}, {231, 2},
        {128, 8}, {136, 7}, {24, 14}, {23, 15}, {16, 15}, {1, 15},
    };
    for (const auto& [brightness, level] : cases) {
        EXPECT_EQ(levelOfBrightness(brightness), level) << brightness;
    }
}

TEST(MqttDiscovery, ALampIsALightDimmedByBrightnessAndTheRestAreSwitches) {
    // Filled by position: the node used in the ids, the prefix of the command and state topics,
    // the prefix of the config topic, and the port text shown in the device's model.
    DiscoveryContext context{"myhost_COM1", "x10/myhost_COM1", "homeassistant",
                             "COM1 (/dev/ttyS0)"};
    x10d::ProfileUnit lamp{0, 1, true, "Hall lamp", "Lamp"};
    DiscoveryConfig light = discoveryConfig(lamp, context);
    EXPECT_EQ(light.topic, "homeassistant/light/myhost_COM1_A1/config");
    // The same device block is expected in the light and in the switches, which lets Home
    // Assistant group the units under one device. The inner braces around the single identifier
    // make it a JSON array of one string.
    const nlohmann::json device = {
        {"identifiers", {"x10d_myhost_COM1"}},
        {"name", "X10 CP290 myhost_COM1"},
        {"manufacturer", "X-10"},
        {"model", "CP290 on COM1 (/dev/ttyS0)"},
    };
    // Comparing parsed JSON ignores the order of the keys but still fails on a missing, extra or
    // changed field. The default entity id is lower case while the unique id keeps the node's
    // capitals. The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(nlohmann::json::parse(light.payload),
              (nlohmann::json{
                  {"name", "Hall lamp"},
                  {"unique_id", "myhost_COM1_A1"},
                  {"default_entity_id", "light.myhost_com1_a1"},
                  {"command_topic", "x10/myhost_COM1/A1/set"},
                  {"state_topic", "x10/myhost_COM1/A1/state"},
                  {"payload_on", "ON"},
                  {"payload_off", "OFF"},
                  {"brightness_command_topic", "x10/myhost_COM1/A1/brightness/set"},
                  {"brightness_scale", 255},
                  {"on_command_type", "brightness"},
                  {"availability_topic", "x10/myhost_COM1/status"},
                  {"payload_available", "online"},
                  {"payload_not_available", "offline"},
                  {"device", device},
              }));
    // Every type listed here must give the same switch, without the brightness fields of the
    // light. An unknown type thus falls back to plain on and off.
    for (const char* type : {"Appliance", "Misc", "Unknown"}) {
        // House code 15 and unit 16 make P16, the last address.
        x10d::ProfileUnit unit{15, 16, false, "", type};
        DiscoveryConfig sw = discoveryConfig(unit, context);
        EXPECT_EQ(sw.topic, "homeassistant/switch/myhost_COM1_P16/config") << type;
        EXPECT_EQ(nlohmann::json::parse(sw.payload),
                  (nlohmann::json{
                      {"name", "P16"},  // no description: its address
                      {"unique_id", "myhost_COM1_P16"},
                      {"default_entity_id", "switch.myhost_com1_p16"},
                      {"command_topic", "x10/myhost_COM1/P16/set"},
                      {"state_topic", "x10/myhost_COM1/P16/state"},
                      {"payload_on", "ON"},
                      {"payload_off", "OFF"},
                      {"state_on", "ON"},
                      {"state_off", "OFF"},
                      {"availability_topic", "x10/myhost_COM1/status"},
                      {"payload_available", "online"},
                      {"payload_not_available", "offline"},
                      {"device", device},
                  }))
            << type;
    }
}

}  // namespace
