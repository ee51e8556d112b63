// Home Assistant's MQTT discovery for the units of X10.INI: for each unit
// one retained config message under
// <discovery prefix>/<light|switch>/<node>_<unit>/config. A Lamp is a light
// dimmed by brightness alone (on_command_type "brightness", so that a dim is
// one Dim, not a Dim and an On); an Appliance, a Misc or an Unknown unit is a
// switch. Every unit belongs to one device, the interface.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "profile.h"

namespace x10d::mqtt {

struct DiscoveryContext {
    std::string node;
    std::string prefix;           // the topics' prefix
    std::string discoveryPrefix;  // Home Assistant's
    std::string portLabel;        // "COM1 (/dev/ttyS0)"
};

// One unit's config: its topic and its JSON payload.
struct DiscoveryConfig {
    std::string topic;
    std::string payload;
    bool operator==(const DiscoveryConfig&) const = default;
};

// "light" for a Lamp, "switch" for the rest.
const char* componentOf(const ProfileUnit& unit);

DiscoveryConfig discoveryConfig(const ProfileUnit& unit, const DiscoveryContext& context);

// The configs of every unit, by topic.
std::map<std::string, std::string> discoveryConfigs(const std::vector<ProfileUnit>& units,
                                                    const DiscoveryContext& context);

}  // namespace x10d::mqtt
