// The names of units in the profile: "A1" to "P16".
#include "units/names.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

void UnitName(char* name, uint8_t hc, uint16_t unit) {
    std::snprintf(name, UNIT_NAME_SIZE, "%c%d", 'A' + hc, unit);
}

int UnitFromName(const char* name, uint8_t* hc, uint16_t* unit) {
    // Only the capitals A to P: anything below 'A' wraps round to a large value.
    uint8_t h = (uint8_t)(name[0] - 'A');
    if (h > 15) {
        return 0;
    }
    // atoi allows leading blanks and a sign and stops at the first non-digit,
    // so A1x, A01 and A+1 read as unit 1; A-1 reads as 65535 and fails.
    uint16_t n = (uint16_t)std::atoi(name + 1);
    if (n < 1 || n > 16) {
        return 0;
    }
    // Two or three characters: A016 has both a third and a fourth. (A name
    // of one character has already failed: its number reads as 0.)
    if (name[2] != '\0' && name[3] != '\0') {
        return 0;
    }
    *hc = h;
    *unit = n;
    return 1;
}

int TypeMatches(const char* value, const char* name) {
    for (; *value != '\0'; value++, name++) {
        if (std::tolower((unsigned char)*value) != std::tolower((unsigned char)*name)) {
            return 0;  // also when name ends first
        }
    }
    return 1;
}
