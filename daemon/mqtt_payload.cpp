/*
 * Decodes what arrives on the command topics into a unit or house command, or into a refusal with
 * a printable reason. parseMessage ties the steps together: parseCommandTopic first settles the
 * kind of topic and its address, and that kind picks the parser for the payload. The parsers match
 * exactly, with no trimming or change of case, and report bad input as an empty optional. No state
 * is kept between calls.
 */
#include "mqtt_payload.h"

namespace x10d::mqtt {

namespace {

// A decimal number of at most `digits` digits, no sign, no leading zero
// unless it is 0 itself.
std::optional<int> decimal(std::string_view text, size_t digits) {
    // The length is checked before the loop, so n cannot overflow with the 2 or 3 digits the
    // callers allow. Empty text and 07 fail, 0 passes.
    if (text.empty() || text.size() > digits || (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        n = n * 10 + (c - '0');
    }
    return n;
}

std::optional<uint8_t> house(std::string_view text) {
    if (text.size() != 1 || text[0] < 'A' || text[0] > 'P') {
        return std::nullopt;
    }
    return static_cast<uint8_t>(text[0] - 'A');
}

// The printable form of a payload in a reason: at most 40 bytes, anything
// that is not printable ASCII as '?'.
std::string shown(std::string_view payload) {
    std::string text;
    for (size_t i = 0; i < payload.size() && i < 40; i++) {
        char c = payload[i];
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned they fail the second.
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    if (payload.size() > 40) {
        text += "...";
    }
    return text;
}

}  // namespace

std::string addressOf(uint8_t hc, uint16_t unit) {
    return std::string(1, static_cast<char>('A' + hc)) + std::to_string(unit);
}

std::optional<CommandTopic> parseCommandTopic(std::string_view prefix, std::string_view topic) {
    // The length test comes first so that the index prefix.size() is in range. The slash test
    // keeps prefix x10 from matching x10b/A1/set.
    if (topic.size() <= prefix.size() + 1 || topic.substr(0, prefix.size()) != prefix ||
        topic[prefix.size()] != '/') {
        return std::nullopt;
    }
    std::string_view rest = topic.substr(prefix.size() + 1);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view name = rest.substr(0, slash);
    // Only the first slash splits: after prefix x10, A1/set gives A1 and set, while A/all/set
    // gives A and all/set.
    std::string_view tail = rest.substr(slash + 1);
    CommandTopic t;
    if (tail == "all/set") {
        auto hc = house(name);
        if (!hc) {
            return std::nullopt;
        }
        t.kind = CommandTopic::Kind::HouseAll;
        t.hc = *hc;
        return t;
    }
    if (tail == "set") {
        t.kind = CommandTopic::Kind::Set;
    } else if (tail == "brightness/set") {
        t.kind = CommandTopic::Kind::Brightness;
    } else {
        return std::nullopt;
    }
    // An empty name must end here, since substr(1) on it would throw.
    if (name.size() < 2) {
        return std::nullopt;
    }
    auto hc = house(name.substr(0, 1));
    auto unit = decimal(name.substr(1), 2);
    if (!hc || !unit || *unit < 1 || *unit > 16) {
        return std::nullopt;
    }
    t.hc = *hc;
    t.unit = static_cast<uint16_t>(*unit);
    return t;
}

std::optional<bool> parseSwitch(std::string_view payload) {
    if (payload == "ON") {
        return true;
    }
    if (payload == "OFF") {
        return false;
    }
    return std::nullopt;
}

std::optional<int> parseBrightness(std::string_view payload) {
    auto n = decimal(payload, 3);
    if (!n || *n > 255) {
        return std::nullopt;
    }
    return n;
}

// Adding 255, half of 510, makes the integer division round to the nearest. 255 gives 8415 / 510 =
// 16 and so level 0, the brightest; 128 gives 8 and level 8; 1 gives 0 and so 16, which is cut to
// 15.
int levelOfBrightness(int brightness) {
    // Level L stands for 255 * (16 - L) / 16; the nearest is
    // 16 - brightness * 16 / 255 rounded, kept to 0-15.
    int level = 16 - (brightness * 32 + 255) / 510;
    if (level < 0) {
        return 0;
    }
    return level > 15 ? 15 : level;
}

std::optional<HouseCommand> parseHouseCommand(std::string_view payload) {
    HouseCommand c;
    if (payload == "ALL_ON") {
        c.verb = HouseCommand::Verb::AllOn;
    } else if (payload == "ALL_OFF") {
        c.verb = HouseCommand::Verb::AllOff;
    } else if (payload == "ALL_LAMPS_FADE") {
        c.verb = HouseCommand::Verb::AllLampsFade;
    } else if (payload.substr(0, 14) == "ALL_LAMPS_DIM ") {
        // The text compared above is 14 characters with its space, so only the number is left. An
        // empty rest, 05 and 16 are refused.
        auto level = decimal(payload.substr(14), 2);
        if (!level || *level > 15) {
            return std::nullopt;
        }
        c.verb = HouseCommand::Verb::AllLampsDim;
        c.level = static_cast<uint8_t>(*level);
    } else {
        return std::nullopt;
    }
    return c;
}

Parsed parseMessage(std::string_view prefix, std::string_view topic, std::string_view payload) {
    auto t = parseCommandTopic(prefix, topic);
    if (!t) {
        return Refused{"there is no such command topic"};
    }
    switch (t->kind) {
        case CommandTopic::Kind::Set: {
            auto on = parseSwitch(payload);
            if (!on) {
                return Refused{"'" + shown(payload) + "' is not ON or OFF"};
            }
            return UnitCommand{*on ? UnitCommand::Verb::On : UnitCommand::Verb::Off, t->hc, t->unit,
                               0};
        }
        case CommandTopic::Kind::Brightness: {
            auto b = parseBrightness(payload);
            if (!b) {
                return Refused{"'" + shown(payload) + "' is not a brightness from 0 to 255"};
            }
            // 0 has to be caught before levelOfBrightness, which would make it level 15, the
            // dimmest step and not off.
            if (*b == 0) {
                return UnitCommand{UnitCommand::Verb::Off, t->hc, t->unit, 0};
            }
            return UnitCommand{UnitCommand::Verb::Dim, t->hc, t->unit,
                               static_cast<uint8_t>(levelOfBrightness(*b))};
        }
        case CommandTopic::Kind::HouseAll: {
            auto c = parseHouseCommand(payload);
            if (!c) {
                return Refused{"'" + shown(payload) +
                               "' is not ALL_ON, ALL_OFF, ALL_LAMPS_FADE or ALL_LAMPS_DIM and a "
                               "level 0 to 15"};
            }
            return HouseAllCommand{t->hc, *c};
        }
    }
    return Refused{"there is no such command topic"};
}

}  // namespace x10d::mqtt
