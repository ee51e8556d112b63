// The process entry point: starts Qt, finds out whether another copy of the
// program already runs for this user, and hands over to WINMAIN.
//
// A copy runs while it holds an exclusive lock on a file in the user's
// runtime directory, named after the executable. The lock belongs to the
// process, so a copy that crashed does not keep the next one out.
#include <fcntl.h>
#include <sys/file.h>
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
#include "win16.h"

namespace {

class InstanceLock {
  public:
    explicit InstanceLock(const std::string& program) {
        std::filesystem::path file = lockFile(program);
        fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            // Without a lock file nothing can tell; let this copy run.
            std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), file.c_str(),
                         std::strerror(errno));
            return;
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
    static std::filesystem::path lockFile(const std::string& program) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        if (runtime != nullptr && runtime[0] == '/' && std::filesystem::is_directory(runtime, ec)) {
            return std::filesystem::path(runtime) / (program + ".lock");
        }
        return "/tmp/" + program + "-" + std::to_string(getuid()) + ".lock";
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
