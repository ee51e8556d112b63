// Whether another copy of a program runs for this user.
//
// A copy runs while it holds an exclusive lock on a file in the user's
// runtime directory (else in the directory for temporary files, else, when
// another user has made the file of that name there, in the profile
// directory), named after the executable. The lock belongs to the process, so a copy that crashed
// does not keep the next one out.
#pragma once

#include <filesystem>
#include <string>

namespace platform::instance {

// Takes the lock of `program` for the life of the object, unless another
// copy holds it.
//
// Beside the lock file the copy that holds it keeps a socket (the lock's
// name ending in .sock, for the user alone) on which a second copy asks it
// to show itself. Both ends make sure the other is a process of this user.
class InstanceLock {
  public:
    explicit InstanceLock(const std::string& program);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool otherCopyRuns() const { return otherCopyRuns_; }

    // The copy that holds the lock: the socket, listening and not
    // blocking; -1 when none could be made. It goes with the lock.
    int listenForShow();
    // A second copy: asks the copy that holds the lock to show itself;
    // true when a copy of this user took the request.
    bool askToShow() const;

  private:
    std::filesystem::path socketPath() const;

    int fd_ = -1;
    bool held_ = false;
    bool otherCopyRuns_ = false;
    std::filesystem::path file_;
    int listen_ = -1;
};

// Takes one request waiting on the socket of listenForShow: true when one
// came from a process of this user, false when none waits or it came from
// anyone else.
bool takeShowRequest(int listenFd);

// Whether a copy of `program` holds its lock now, as seen from another
// program of this user: the lock file is only looked at, never created, and
// the lock is not kept.
bool running(const std::string& program);

}  // namespace platform::instance
