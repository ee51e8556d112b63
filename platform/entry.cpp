// The process entry point: starts Qt, lets the end of the session reach the
// program's windows, finds out whether another copy of the program already
// runs for this user, and hands over to WINMAIN.
//
// A copy runs while it holds an exclusive lock on a file in the user's
// runtime directory (else in the directory for temporary files), named after
// the executable. The lock belongs to the process, so a copy that crashed
// does not keep the next one out.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "comm.h"
#include "session.h"
#include "win16.h"

namespace {

class InstanceLock {
  public:
    explicit InstanceLock(const std::string& program) {
        fd_ = openLockFile(program);
        if (fd_ < 0) {
            return;  // without a lock file nothing can tell; let this copy run
        }
        int rc;
        do {
            rc = flock(fd_, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        otherCopyRuns_ = rc != 0 && errno == EWOULDBLOCK;
    }
    ~InstanceLock() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool otherCopyRuns() const { return otherCopyRuns_; }

  private:
    // The lock file in the user's runtime directory; when there is none, or
    // it cannot be used, a file named after the user in the directory for
    // temporary files ($TMPDIR, else /tmp).
    static int openLockFile(const std::string& program) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        if (runtime != nullptr && runtime[0] == '/' && std::filesystem::is_directory(runtime, ec)) {
            int fd = openSafely(std::filesystem::path(runtime) / (program + ".lock"), program);
            if (fd >= 0) {
                return fd;
            }
        }
        const char* tmp = std::getenv("TMPDIR");
        std::filesystem::path dir = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
        return openSafely(dir / (program + "-" + std::to_string(getuid()) + ".lock"), program);
    }

    // Opens (creating it if need be) a lock file that only this user can
    // have made: in a directory that everyone may write to, another user can
    // plant a link there (which would have us create or lock some other
    // file) or a file of their own (whose lock they could hold to keep every
    // copy of ours out). So no link is followed, a file of another owner or
    // not a plain file is refused, and the file is for the user alone.
    static int openSafely(const std::filesystem::path& file, const std::string& program) {
        int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        const char* problem = nullptr;
        struct stat st {};
        if (fd < 0) {
            problem = std::strerror(errno);
        } else if (fstat(fd, &st) != 0) {
            problem = std::strerror(errno);
        } else if (!S_ISREG(st.st_mode)) {
            problem = "not a plain file";
        } else if (st.st_uid != geteuid()) {
            problem = "belongs to another user";
        } else if ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
            problem = std::strerror(errno);
        }
        if (problem != nullptr) {
            std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), file.c_str(), problem);
            if (fd >= 0) {
                close(fd);
            }
            return -1;
        }
        return fd;
    }

    int fd_ = -1;
    bool otherCopyRuns_ = false;
};

std::string programName(const char* argv0) {
    QString path = QCoreApplication::applicationFilePath();
    if (path.isEmpty() && argv0 != nullptr) {
        path = QString::fromLocal8Bit(argv0);
    }
    std::string name = QFileInfo(path).fileName().toStdString();
    return name.empty() ? "program" : name;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);  // takes Qt's own options out of argv
    QApplication::setQuitOnLastWindowClosed(false);
    // SIGTERM, SIGHUP and the desktop's logout end the program as the end of
    // a Windows session does.
    platform::session::install();

    InstanceLock lock(programName(argc > 0 ? argv[0] : nullptr));

    std::string commandLine;
    for (int i = 1; i < argc; i++) {
        if (i > 1) {
            commandLine += ' ';
        }
        commandLine += argv[i];
    }
    std::vector<char> cmdLine(commandLine.begin(), commandLine.end());
    cmdLine.push_back('\0');

    // The handles only need to be non-zero: there is one instance of the
    // program's resources, whichever copy asks.
    HINSTANCE hInstance = reinterpret_cast<HINSTANCE>(1);
    HINSTANCE hPrevInstance = lock.otherCopyRuns() ? reinterpret_cast<HINSTANCE>(1) : nullptr;

    int result = WINMAIN(hInstance, hPrevInstance, cmdLine.data(), SW_SHOWNORMAL);
    platform::comm::closeAll();
    return result;
}
