// What x10ctl shows on a terminal while it waits for the interface: the
// command sent and the seconds gone. Quiet when standard error is no
// terminal, as under cron or in a log.
#pragma once

#include <string>

namespace x10ctl {

class Progress {
  public:
    Progress();
    ~Progress() { end(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The command has gone out; the wait of up to `seconds` begins.
    void begin(const std::string& what, int seconds);
    void tick();  // a second has gone
    void end();   // the wait is over: the line is cleared

  private:
    void show();
    bool shown_;
    bool active_ = false;
    std::string what_;
    int seconds_ = 0;
    int elapsed_ = 0;
};

}  // namespace x10ctl
