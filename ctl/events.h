// The lines that `x10ctl monitor` prints for the events of x10d: the
// window's monitor line for a report of the power line, a line in the same
// style for a command that the daemon sent for a client and for the line to
// the interface lost or found; or the same as JSON objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "daemon_client.h"

namespace x10ctl {

// The text line of an event, numbered, with the date and time stamps of the
// event's time when asked, without a line end; nullopt for an event that is
// none of report, command and line.
//
//   001 House A, Unit(1,3), On
//   002 Sent House A, Unit(1), Dim 7 (x10ctl pid 4242 uid 1000)
//   003 Sent House B, AllUnits, Off (uid 1000 pid 4243)
//   004 Sent clock 13:45 Tue (uid 1000 pid 4244)
//   005 Sent base C (uid 1000 pid 4245)
//   006 Line lost: /dev/ttyUSB0: Input/output error
//   007 Line found: /dev/ttyUSB0
std::optional<std::string> eventText(uint16_t number, const Json& event, bool date, bool time);

// The JSON line of an event: for a report the members of the direct
// monitor's lines (time, number, house, units, all_units, function, code,
// raw) with the units' descriptions after the units; for a command or the
// line, time, number, then the daemon's event with its "event" member.
// The time is the daemon's. Nullopt as for eventText.
std::optional<std::string> eventJson(uint16_t number, const Json& event);

}  // namespace x10ctl
