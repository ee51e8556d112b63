// The names of units in the profile, shared by the window program and
// x10ctl.
#pragma once

#include <cstdint>

// Bytes for a unit's name as the program writes it: "%c%d", as A1 or P16.
#define UNIT_NAME_SIZE 8

// The profile's unit names: the program writes "%c%d" with 'A' + house code
// index and the unit number; the loader accepts one capital A-P followed by
// one or two characters whose decimal reading is 1 to 16. Non-zero when the
// name is accepted, with its house code index and unit number stored.
void UnitName(char* name, uint8_t hc, uint16_t unit);
int UnitFromName(const char* name, uint8_t* hc, uint16_t* unit);

// Whether a unit's "TYPE" value names the type called `name`: the value,
// compared without regard to case over its own length, is the beginning of
// the name. An empty value names every type, so the first of the window's
// table, Lamp, is taken for it; a value longer than the name ("Lamps")
// names none.
int TypeMatches(const char* value, const char* name);
