// The in-memory private profile of fake_profile.cpp: GetPrivateProfileString
// and WritePrivateProfileString over one profile, whatever the file name.
#pragma once

namespace fake {

// Empties the profile.
void clearProfile();

}  // namespace fake
