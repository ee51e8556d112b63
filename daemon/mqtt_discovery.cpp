/*
 * Turns units of the profile into the JSON configs from which Home Assistant creates lights and
 * switches. discoveryConfigs calls discoveryConfig for each unit, which builds the topics and ids
 * from the unit's address and the context's node and prefixes. Nothing is kept between calls, so a
 * caller can find changed or dropped units by comparing two of the returned maps.
 */
#include "mqtt_discovery.h"

#include <nlohmann/json.hpp>

namespace x10d::mqtt {

namespace {

// The entity id Home Assistant is asked to give the unit: its component, a
// dot and the unique id as an entity id may spell it (lower case letters,
// digits and '_').
std::string entityIdOf(const char* component, const std::string& id) {
    // Each byte that is not an ASCII letter or digit becomes one '_': component light and id
    // Hall-1_A1 give light.hall_1_a1.
    std::string slug;
    for (char c : id) {
        if (c >= 'A' && c <= 'Z') {
            slug += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            slug += c;
        } else {
            slug += '_';
        }
    }
    return std::string(component) + "." + slug;
}

}  // namespace

const char* componentOf(const ProfileUnit& unit) {
    return unit.type == "Lamp" ? "light" : "switch";
}

DiscoveryConfig discoveryConfig(const ProfileUnit& unit, const DiscoveryContext& context) {
    const std::string address = unit.address();
    const std::string id = context.node + "_" + address;
    const std::string base = context.prefix + "/" + address;
    nlohmann::ordered_json config;
    config["name"] = unit.descr.empty() ? address : unit.descr;
    config["unique_id"] = id;
    config["default_entity_id"] = entityIdOf(componentOf(unit), id);
    // The command topics set here must keep the form parseCommandTopic accepts, or Home
    // Assistant's commands are refused.
    config["command_topic"] = base + "/set";
    config["state_topic"] = base + "/state";
    config["payload_on"] = "ON";
    config["payload_off"] = "OFF";
    if (unit.type == "Lamp") {
        config["brightness_command_topic"] = base + "/brightness/set";
        config["brightness_scale"] = 255;
        config["on_command_type"] = "brightness";
    } else {
        config["state_on"] = "ON";
        config["state_off"] = "OFF";
    }
    config["availability_topic"] = context.prefix + "/status";
    config["payload_available"] = "online";
    config["payload_not_available"] = "offline";
    config["device"] = {
        {"identifiers", nlohmann::ordered_json::array({"x10d_" + context.node})},
        {"name", "X10 CP290 " + context.node},
        {"manufacturer", "X-10"},
        {"model", "CP290 on " + context.portLabel},
    };
    return {context.discoveryPrefix + "/" + componentOf(unit) + "/" + id + "/config",
            config.dump()};
}

std::map<std::string, std::string> discoveryConfigs(const std::vector<ProfileUnit>& units,
                                                    const DiscoveryContext& context) {
    std::map<std::string, std::string> configs;
    for (const ProfileUnit& unit : units) {
        DiscoveryConfig c = discoveryConfig(unit, context);
        // The topic contains the component, so a unit whose type changes from Lamp gets a new key
        // and its old topic drops out of the map. Of two units with the same topic the later one
        // wins.
        configs[c.topic] = c.payload;
    }
    return configs;
}

}  // namespace x10d::mqtt
