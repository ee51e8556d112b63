// x10d's readers of the MQTT messages it is sent (daemon/mqtt_payload.cpp):
// any topic and any payload under the prefix x10/n.
//
// The input: the topic, a NUL byte, then the payload (all topic when there
// is no NUL).
//
// Checked:
// - a unit's command names the unit of its topic, written back as X10
//   writes it, and a house's the letter of its topic;
// - an On or Off of the set topic came from "ON" or "OFF" alone; one of
//   the brightness topic from a brightness 0-255 in decimal, 0 being Off and
//   the rest a Dim to the level of levelOfBrightness, 0 to 15;
// - ALL_LAMPS_DIM carries the level its payload wrote, 0 to 15;
// - a refusal has a reason of printable ASCII alone, at most a few hundred
//   bytes, whatever bytes the payload held (it goes to the log and to the
//   error topic as it is).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "daemon/mqtt_payload.h"

namespace {

using namespace x10d::mqtt;

const std::string kPrefix = "x10/n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t nul = input.find('\0');
    std::string_view topic = input.substr(0, nul);
    std::string_view payload = nul == std::string_view::npos ? "" : input.substr(nul + 1);

    Parsed parsed = parseMessage(kPrefix, topic, payload);
    if (auto* refused = std::get_if<Refused>(&parsed)) {
        FUZZ_CHECK(!refused->reason.empty() && refused->reason.size() < 300);
        for (char c : refused->reason) {
            FUZZ_CHECK(c >= 0x20 && c < 0x7F);
        }
    } else if (auto* unit = std::get_if<UnitCommand>(&parsed)) {
        FUZZ_CHECK(unit->hc < 16 && unit->unit >= 1 && unit->unit <= 16);
        const std::string base = kPrefix + "/" + addressOf(unit->hc, unit->unit);
        if (topic == base + "/set") {
            FUZZ_CHECK(unit->verb != UnitCommand::Verb::Dim);
            FUZZ_CHECK(payload == (unit->verb == UnitCommand::Verb::On ? "ON" : "OFF"));
        } else {
            FUZZ_CHECK(topic == base + "/brightness/set");
            auto brightness = parseBrightness(payload);
            FUZZ_CHECK(brightness && *brightness >= 0 && *brightness <= 255);
            FUZZ_CHECK(std::to_string(*brightness) == payload);
            if (*brightness == 0) {
                FUZZ_CHECK(unit->verb == UnitCommand::Verb::Off);
            } else {
                FUZZ_CHECK(unit->verb == UnitCommand::Verb::Dim);
                FUZZ_CHECK(unit->level == levelOfBrightness(*brightness) && unit->level <= 15);
            }
        }
    } else {
        const auto& house = std::get<HouseAllCommand>(parsed);
        FUZZ_CHECK(house.hc < 16);
        FUZZ_CHECK(topic ==
                   kPrefix + "/" + std::string(1, static_cast<char>('A' + house.hc)) + "/all/set");
        const HouseCommand& c = house.command;
        switch (c.verb) {
            case HouseCommand::Verb::AllOn:
                FUZZ_CHECK(payload == "ALL_ON");
                break;
            case HouseCommand::Verb::AllOff:
                FUZZ_CHECK(payload == "ALL_OFF");
                break;
            case HouseCommand::Verb::AllLampsFade:
                FUZZ_CHECK(payload == "ALL_LAMPS_FADE");
                break;
            case HouseCommand::Verb::AllLampsDim:
                FUZZ_CHECK(c.level <= 15);
                FUZZ_CHECK(payload == "ALL_LAMPS_DIM " + std::to_string(c.level));
                break;
        }
    }
    return 0;
}
