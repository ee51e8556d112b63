// The MQTT messages x10d is sent, read without any I/O: which command a
// topic under the prefix names, and what its payload asks for. A message
// that is not one of these is refused with the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace x10d::mqtt {

// The topic of a command, the prefix taken off: "A1/set",
// "A1/brightness/set", "A/all/set". The unit is written as X10 writes it:
// a letter A-P in upper case and 1 to 16 without a leading zero.
struct CommandTopic {
    enum class Kind { Set, Brightness, HouseAll } kind = Kind::Set;
    uint8_t hc = 0;     // house code index 0-15
    uint16_t unit = 0;  // 1-16; 0 for HouseAll
};
// nullopt when the topic is none of those (or not under the prefix).
std::optional<CommandTopic> parseCommandTopic(std::string_view prefix, std::string_view topic);

// "ON" or "OFF", exactly: true for on.
std::optional<bool> parseSwitch(std::string_view payload);

// A brightness 0 to 255 in decimal, nothing else.
std::optional<int> parseBrightness(std::string_view payload);

// The interface's dim level (0 the brightest, 15 the dimmest) nearest to a
// brightness 1-255, the level L standing for 255 * (16 - L) / 16: 255 is
// level 0, 128 level 8, 16 and below level 15. Brightness 0 is Off, not a
// level.
int levelOfBrightness(int brightness);

// ALL_ON, ALL_OFF, ALL_LAMPS_FADE, or ALL_LAMPS_DIM and a level 0-15 after
// one space.
struct HouseCommand {
    enum class Verb { AllOn, AllOff, AllLampsFade, AllLampsDim } verb = Verb::AllOn;
    uint8_t level = 0;
};
std::optional<HouseCommand> parseHouseCommand(std::string_view payload);

// The command a message asks for, or why it is refused.
struct UnitCommand {
    enum class Verb { On, Off, Dim } verb = Verb::On;
    uint8_t hc = 0;
    uint16_t unit = 0;
    uint8_t level = 0;  // for Dim
};
struct HouseAllCommand {
    uint8_t hc = 0;
    HouseCommand command;
};
struct Refused {
    std::string reason;
};
using Parsed = std::variant<UnitCommand, HouseAllCommand, Refused>;
// A message on a command topic read whole; the unit is not looked up in
// the profile here.
Parsed parseMessage(std::string_view prefix, std::string_view topic, std::string_view payload);

// A unit's address as X10 writes it: "A1".
std::string addressOf(uint8_t hc, uint16_t unit);

}  // namespace x10d::mqtt
