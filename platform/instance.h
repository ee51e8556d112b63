// Whether another copy of a program runs for this user.
//
// A copy runs while it holds an exclusive lock on a file in the user's
// runtime directory (else in the directory for temporary files, else, when
// another user has made the file of that name there, in the profile
// directory), named after the executable. The lock belongs to the process, so a copy that crashed
// does not keep the next one out.
#pragma once

#include <string>

namespace platform::instance {

// Takes the lock of `program` for the life of the object, unless another
// copy holds it.
class InstanceLock {
  public:
    explicit InstanceLock(const std::string& program);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool otherCopyRuns() const { return otherCopyRuns_; }

  private:
    int fd_ = -1;
    bool otherCopyRuns_ = false;
};

// Whether a copy of `program` holds its lock now, as seen from another
// program of this user: the lock file is only looked at, never created, and
// the lock is not kept.
bool running(const std::string& program);

}  // namespace platform::instance
