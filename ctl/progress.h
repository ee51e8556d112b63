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

// What x10ctl shows on a terminal while its request waits in x10d's queue:
// how many requests are ahead of it, on one line updated in place and
// cleared before the result. Quiet when standard error is no terminal.
class QueueProgress {
  public:
    explicit QueueProgress(std::string what);
    ~QueueProgress() { end(); }
    QueueProgress(const QueueProgress&) = delete;
    QueueProgress& operator=(const QueueProgress&) = delete;

    void ahead(long requests);  // the daemon says how many are ahead now
    void end();                 // the answer has come: the line is cleared

  private:
    bool shown_;
    bool active_ = false;
    std::string what_;
};

}  // namespace x10ctl
