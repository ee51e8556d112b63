// The unit table and the believed on/off state of every address.
#include "app/x10.h"

unit_struct unit_structs[128];
unit_struct* units[128];
int16_t ucount;
int16_t curr_unit;
uint16_t state[16];

char custom1[80];
char custom2[80];

// Type names by type id - 230; the two custom types stay empty unless the
// string table names them.
const char* types[6] = {"Lamp", "Appliance", "Misc", NULL, NULL, "Unknown"};
