// The zone the process's local time is in (TZ), as it was when the object
// was made, put back when it goes: a test may set a zone of its own.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace testsupport {

class SavedTimeZone {
  public:
    SavedTimeZone() {
        if (const char* tz = getenv("TZ")) {
            saved_ = tz;
        }
    }
    ~SavedTimeZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    SavedTimeZone(const SavedTimeZone&) = delete;
    SavedTimeZone& operator=(const SavedTimeZone&) = delete;

  private:
    std::optional<std::string> saved_;
};

}  // namespace testsupport
