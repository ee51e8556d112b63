// The process entry point: starts Qt, lets the end of the session reach the
// program's windows, finds out whether another copy of the program already
// runs for this user, and hands over to WINMAIN.
#include <QApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm.h"
#include "instance.h"
#include "session.h"
#include "win16.h"

namespace {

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

    platform::instance::InstanceLock lock(programName(argc > 0 ? argv[0] : nullptr));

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
