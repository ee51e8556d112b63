// INI documents kept line by line, and their atomic replacement on disk.
#include "inifile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace platform::ini {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

thread_local Failure current;

// Refuses with one of the store's own reasons: errno and the failure say
// it, with what it concerns.
bool refuse(Refusal code, const fs::path& subject) {
    current = {code, subject};
    errno = code;
    return false;
}

// A failure of a public call: errno as the step that failed left it. A
// refusal already said what it concerns; a system error concerns `subject`.
bool failWith(const fs::path& subject) {
    int code = errno;
    if (code < kLocked || current.code != code) {
        current = {code, subject};
    }
    errno = code;
    return false;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string unquote(const std::string& value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

bool endsLine(char c) {
    return c == '\n' || c == '\r';
}

bool validSection(std::string_view s) {
    return !s.empty() &&
           std::none_of(s.begin(), s.end(), [](char c) { return c == ']' || endsLine(c); });
}

bool validKey(std::string_view k) {
    return !k.empty() && k.front() != '[' && k.front() != ';' &&
           std::none_of(k.begin(), k.end(), [](char c) { return c == '=' || endsLine(c); });
}

mode_t currentUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Runs cleanup and hands back false with errno as it was before: the cause
// of a failure survives the closing and unlinking that follow it.
template <typename Cleanup>
bool failKeepingErrno(Cleanup cleanup) {
    int saved = errno;
    cleanup();
    errno = saved;
    return false;
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

Document::Line Document::classify(std::string text, std::string ending) {
    Line line;
    std::string_view t = trim(text);
    size_t shut = t.find(']');
    if (t.empty()) {
        line.kind = Kind::Blank;
    } else if (t.front() == ';') {
        line.kind = Kind::Comment;
    } else if (t.front() == '[' && shut != std::string_view::npos &&
               !trim(t.substr(1, shut - 1)).empty()) {
        line.kind = Kind::Section;
        line.name = trim(t.substr(1, shut - 1));
    } else if (auto eq = t.find('=');
               eq != std::string_view::npos && !trim(t.substr(0, eq)).empty()) {
        line.kind = Kind::Key;
        line.name = trim(t.substr(0, eq));
        line.value = trim(t.substr(eq + 1));
    } else {
        line.kind = Kind::Other;
    }
    line.text = std::move(text);
    line.ending = std::move(ending);
    return line;
}

Document Document::parse(std::string_view text) {
    Document doc;
    if (text.starts_with(kByteOrderMark)) {
        doc.byteOrderMark_ = true;
        text.remove_prefix(kByteOrderMark.size());
    }
    bool first = true;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            doc.lines_.push_back(classify(std::string(text), ""));
            break;
        }
        std::string_view body = text.substr(0, end);
        std::string ending = "\n";
        if (!body.empty() && body.back() == '\r') {
            body.remove_suffix(1);
            ending = "\r\n";
        }
        if (first) {
            doc.newline_ = ending;  // lines added later end the way the file's first does
            first = false;
        }
        doc.lines_.push_back(classify(std::string(body), std::move(ending)));
        text.remove_prefix(end + 1);
    }
    return doc;
}

std::string Document::text() const {
    std::string out;
    if (byteOrderMark_) {
        out = kByteOrderMark;
    }
    for (const Line& line : lines_) {
        out += line.text;
        out += line.ending.empty() ? newline_ : line.ending;
    }
    return out;
}

std::vector<std::pair<size_t, size_t>> Document::blocks(std::string_view section) const {
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t i = 0; i < lines_.size(); i++) {
        if (lines_[i].kind != Kind::Section || !sameName(lines_[i].name, section)) {
            continue;
        }
        size_t end = i + 1;
        while (end < lines_.size() && lines_[end].kind != Kind::Section) {
            end++;
        }
        found.emplace_back(i, end);
        i = end - 1;
    }
    return found;
}

std::optional<std::string> Document::value(std::string_view section, std::string_view key) const {
    section = trim(section);
    key = trim(key);
    for (auto [first, last] : blocks(section)) {
        for (size_t i = first + 1; i < last; i++) {
            if (lines_[i].kind == Kind::Key && sameName(lines_[i].name, key)) {
                return unquote(lines_[i].value);
            }
        }
    }
    return std::nullopt;
}

namespace {

// Names in the order they come, each once without regard to case, in the
// spelling of its first: the names seen so far are kept in lower case, so
// each costs one look-up, and a list of n names takes time in proportion to n.
class NameList {
  public:
    void add(const std::string& name) {
        std::string key = name;
        std::transform(key.begin(), key.end(), key.begin(), lower);
        if (seen_.insert(std::move(key)).second) {
            names_.push_back(name);
        }
    }
    std::vector<std::string> take() { return std::move(names_); }

  private:
    std::unordered_set<std::string> seen_;
    std::vector<std::string> names_;
};

}  // namespace

std::vector<std::string> Document::keys(std::string_view section) const {
    NameList names;
    for (auto [first, last] : blocks(trim(section))) {
        for (size_t i = first + 1; i < last; i++) {
            if (lines_[i].kind == Kind::Key) {
                names.add(lines_[i].name);
            }
        }
    }
    return names.take();
}

std::vector<std::string> Document::sections() const {
    NameList names;
    for (const Line& line : lines_) {
        if (line.kind == Kind::Section) {
            names.add(line.name);
        }
    }
    return names.take();
}

bool Document::set(std::string_view section, std::string_view key, std::string_view value) {
    section = trim(section);
    key = trim(key);
    if (!validSection(section) || !validKey(key)) {
        return false;
    }
    // A value is one line: anything after a line end would become a line of its own.
    value = value.substr(0, std::min(value.find('\n'), value.find('\r')));

    auto found = blocks(section);
    for (auto [first, last] : found) {
        for (size_t i = first + 1; i < last; i++) {
            if (lines_[i].kind == Kind::Key && sameName(lines_[i].name, key)) {
                lines_[i] = classify(lines_[i].name + "=" + std::string(value), lines_[i].ending);
                return true;
            }
        }
    }
    std::string line = std::string(key) + "=" + std::string(value);
    if (!found.empty()) {
        auto [first, last] = found.front();
        size_t at = first + 1;
        for (size_t i = first + 1; i < last; i++) {
            if (lines_[i].kind == Kind::Key) {
                at = i + 1;
            }
        }
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), newLine(line));
        return true;
    }
    if (!lines_.empty() && lines_.back().kind != Kind::Blank) {
        lines_.push_back(newLine(""));
    }
    lines_.push_back(newLine("[" + std::string(section) + "]"));
    lines_.push_back(newLine(line));
    return true;
}

bool Document::removeKey(std::string_view section, std::string_view key) {
    key = trim(key);
    auto found = blocks(trim(section));
    bool removed = false;
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        for (size_t i = it->second; i-- > it->first + 1;) {
            if (lines_[i].kind == Kind::Key && sameName(lines_[i].name, key)) {
                lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
                removed = true;
            }
        }
    }
    return removed;
}

bool Document::removeSection(std::string_view section) {
    auto found = blocks(trim(section));
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(it->first),
                     lines_.begin() + static_cast<std::ptrdiff_t>(it->second));
    }
    // The removed section may have been the last: leave no blank lines at the end.
    if (!found.empty()) {
        while (!lines_.empty() && lines_.back().kind == Kind::Blank) {
            lines_.pop_back();
        }
    }
    return !found.empty();
}

const Failure& lastFailure() {
    return current;
}

std::string describe(const Failure& failure) {
    // Without a subject, the words for what it would be.
    const bool named = !failure.subject.empty();
    const std::string file = named ? failure.subject.string() : "the file";
    const std::string dir = named ? failure.subject.string() : "the directory";
    const std::string name = named ? failure.subject.filename().string() : "the file";
    switch (failure.code) {
        case kLocked:
            return name + " is locked by another program";
        case kForeignLock:
            return file + " belongs to another user";
        case kOpenDirectory:
            return "other users may write in " + dir + "; mend it with chmod go-w " + dir;
        case kForeignDirectory:
            return dir + " belongs to another user";
        case kForeignLink:
            return file + " is a link made by another user";
        case kNotRegular:
            return name + " is not a plain file";
        case kTooLarge:
            return name + " is larger than 4 MiB";
        case kReadOnly:
            return name + " is read-only";
        default:
            return std::strerror(failure.code);
    }
}

namespace {

// Reads the bytes of the file, a plain one of at most kMaxFileSize bytes,
// and what it was when read (st_size -1 for no file, which reads as empty). The file is opened
// without waiting: a FIFO would block the open until a writer came, and a device might never end;
// either is refused before a byte is read.
std::optional<std::string> readText(const fs::path& file, struct stat* seen) {
    *seen = {};
    seen->st_size = -1;
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::string();
        }
        return std::nullopt;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        failKeepingErrno([&] { close(fd); });
        return std::nullopt;
    }
    auto refuseFile = [&](Refusal code) {
        close(fd);
        refuse(code, file);
        return std::nullopt;
    };
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;  // the system's own word for it, as a read would say
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        return refuseFile(kNotRegular);
    }
    if (st.st_size > kMaxFileSize) {
        return refuseFile(kTooLarge);
    }
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            failKeepingErrno([&] { close(fd); });
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > static_cast<size_t>(kMaxFileSize)) {
            return refuseFile(kTooLarge);  // it grew while it was read
        }
    }
    close(fd);
    *seen = st;
    return text;
}

std::optional<Document> loadFile(const fs::path& file, struct stat* seen) {
    auto text = readText(file, seen);
    if (!text) {
        return std::nullopt;
    }
    return Document::parse(*text);
}

uid_t owner() {
    return geteuid();
}

// Whether this user or root owns what st describes.
bool ownedHere(const struct stat& st) {
    return st.st_uid == owner() || st.st_uid == 0;
}

bool inGroup(gid_t gid) {
    if (gid == getegid()) {
        return true;
    }
    int n = getgroups(0, nullptr);
    if (n <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<size_t>(n));
    n = getgroups(n, groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// Whether the file's mode lets this process write it, judged by the mode
// alone: root counts as the owner, since the system would let root write
// any file and a read-only profile is to be honoured all the same.
bool modeLetsWrite(const struct stat& st) {
    if (owner() == 0 || st.st_uid == owner()) {
        return (st.st_mode & S_IWUSR) != 0;
    }
    if (inGroup(st.st_gid)) {
        return (st.st_mode & S_IWGRP) != 0;
    }
    return (st.st_mode & S_IWOTH) != 0;
}

// A directory to write in: this user's or root's, and closed to other
// writers unless sticky (in a sticky directory nobody can rename or remove
// another's files).
bool safeDirectory(const fs::path& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        return false;
    }
    if (!ownedHere(st)) {
        return refuse(kForeignDirectory, dir);
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
        return refuse(kOpenDirectory, dir);
    }
    return true;
}

fs::path directoryOf(const fs::path& file) {
    fs::path dir = file.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

}  // namespace

std::optional<Document> load(const std::filesystem::path& file) {
    struct stat seen {};
    auto doc = loadFile(file, &seen);
    if (!doc) {
        failWith(file);
    }
    return doc;
}

fs::path linkTarget(const fs::path& file) {
    fs::path target = file;
    std::error_code ec;
    // As many links as the system itself follows before it gives up (ELOOP).
    for (int hops = 0; hops < 40 && fs::is_symlink(target, ec); hops++) {
        fs::path next = fs::read_symlink(target, ec);
        if (ec) {
            break;
        }
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

bool makeDirectories(const fs::path& dir) {
    std::error_code ec;
    if (dir.empty() || fs::is_directory(dir, ec)) {
        return true;
    }
    if (dir.has_relative_path() && dir.parent_path() != dir &&
        !makeDirectories(dir.parent_path())) {
        return false;
    }
    if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        if (fs::is_directory(dir, ec)) {
            return true;
        }
        errno = ENOTDIR;  // something else stands where the directory should be
    }
    return failWith(dir);
}

std::optional<fs::path> writableTarget(const fs::path& file) {
    fs::path target = file;
    // As many links as the system itself follows before it gives up (ELOOP).
    for (int hops = 0;; hops++) {
        const fs::path dir = directoryOf(target);
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0) {
            break;  // no directory yet, and so no link in it: it is made below
        }
        if (!safeDirectory(dir)) {
            failWith(dir);
            return std::nullopt;
        }
        struct stat link {};
        if (lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            break;
        }
        if (!ownedHere(link)) {
            refuse(kForeignLink, target);
            return std::nullopt;
        }
        if (hops == 40) {
            errno = ELOOP;
            failWith(file);
            return std::nullopt;
        }
        std::error_code ec;
        fs::path next = fs::read_symlink(target, ec);
        if (ec) {
            errno = ec.value();
            failWith(target);
            return std::nullopt;
        }
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    const fs::path dir = directoryOf(target);
    if (!makeDirectories(dir)) {
        return std::nullopt;
    }
    if (!safeDirectory(dir)) {
        failWith(dir);
        return std::nullopt;
    }
    // A device or a FIFO is refused before its lock file is made beside it
    // (a link to /dev/zero would have it made in /dev). A directory is left
    // to the reading, which says so in the system's words.
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        refuse(kNotRegular, file);
        return std::nullopt;
    }
    return target;
}

bool saveAtomically(const fs::path& file, std::string_view text) {
    // The temporary file goes beside the link's target, not beside the link:
    // a rename cannot cross file systems, and renaming over the link would
    // put a plain file in its place.
    fs::path target = linkTarget(file);
    fs::path dir = directoryOf(target);
    if (!makeDirectories(dir)) {
        return false;
    }

    struct stat old {};
    bool hadOld = stat(target.c_str(), &old) == 0;
    if (hadOld && S_ISREG(old.st_mode) && !modeLetsWrite(old)) {
        return refuse(kReadOnly, target);
    }
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return failWith(dir);
    }
    auto fail = [&] {
        failKeepingErrno([&] {
            if (fd >= 0) {
                close(fd);
            }
            unlink(temp.c_str());
        });
        return failWith(target);
    };
    if (hadOld && (old.st_uid != geteuid() || old.st_gid != getegid())) {
        // Keep the file's owner when we may (only a privileged process can
        // give a file away). First, since a change of owner clears the
        // set-id bits that the mode below puts back.
        (void)!fchown(fd, old.st_uid, old.st_gid);
    }
    mode_t mode = hadOld ? (old.st_mode & 07777) : (0666 & ~currentUmask());
    if (fchmod(fd, mode) != 0) {
        return fail();
    }
    if (!writeAll(fd, text) || fsync(fd) != 0) {
        return fail();
    }
    int closing = fd;
    fd = -1;
    if (close(closing) != 0 || rename(temp.c_str(), target.c_str()) != 0) {
        return fail();
    }
    // Make the rename itself durable.
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

std::chrono::milliseconds lockWait() {
    if (const char* text = std::getenv("X10_PROFILE_LOCK_WAIT_MS"); text != nullptr && *text) {
        char* end = nullptr;
        long long ms = std::strtoll(text, &end, 10);
        if (*end == '\0' && ms >= 0) {
            return std::chrono::milliseconds(ms);
        }
    }
    return std::chrono::seconds(10);
}

namespace {

// While a lock is waited for, the signals that ask a process to end do so
// at once: a handler of their own (a window's, which tells its windows from
// the event loop) would only run once the wait is over. Ignored signals
// stay ignored.
class EndingSignalsEndAtOnce {
  public:
    EndingSignalsEndAtOnce() {
        for (size_t i = 0; i < std::size(kSignals); i++) {
            struct sigaction old {};
            if (sigaction(kSignals[i], nullptr, &old) != 0) {
                continue;
            }
            bool caught = (old.sa_flags & SA_SIGINFO) != 0 ||
                          (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN);
            if (!caught) {
                continue;
            }
            struct sigaction plain {};
            plain.sa_handler = SIG_DFL;
            sigemptyset(&plain.sa_mask);
            if (sigaction(kSignals[i], &plain, nullptr) == 0) {
                saved_[i] = old;
                changed_[i] = true;
            }
        }
    }
    ~EndingSignalsEndAtOnce() {
        const int saved = errno;  // the wait's result
        for (size_t i = 0; i < std::size(kSignals); i++) {
            if (changed_[i]) {
                sigaction(kSignals[i], &saved_[i], nullptr);
            }
        }
        errno = saved;
    }
    EndingSignalsEndAtOnce(const EndingSignalsEndAtOnce&) = delete;
    EndingSignalsEndAtOnce& operator=(const EndingSignalsEndAtOnce&) = delete;

  private:
    static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
    struct sigaction saved_[std::size(kSignals)]{};
    bool changed_[std::size(kSignals)] = {};
};

// The signal that wakes a blocked flock, so that its wait can end: a
// real-time one, which nothing else of the platform uses, with a handler
// that does nothing and no SA_RESTART, so the call returns EINTR.
int tickSignal() {
    return SIGRTMIN + 6;
}

void onTick(int) {}

bool tickHandlerInstalled() {
    static const bool installed = [] {
        struct sigaction old {};
        if (sigaction(tickSignal(), nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
            (old.sa_handler != SIG_DFL && old.sa_handler != onTick)) {
            return false;  // someone else's: leave it
        }
        struct sigaction action {};
        action.sa_handler = onTick;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        return sigaction(tickSignal(), &action, nullptr) == 0;
    }();
    return installed;
}

// A timer that sends the tick signal to the calling thread every period,
// until the object goes. Ticking again and again, not once, so that a tick
// that came just before the thread blocked is followed by one that wakes it.
class Ticker {
  public:
    explicit Ticker(std::chrono::milliseconds period) {
        if (!tickHandlerInstalled()) {
            return;
        }
        sigset_t tick;
        sigemptyset(&tick);
        sigaddset(&tick, tickSignal());
        pthread_sigmask(SIG_UNBLOCK, &tick, &savedMask_);
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = tickSignal();
        event._sigev_un._tid = gettid();  // glibc names no field for it
        if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
            pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
            return;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(period).count();
        itimerspec timing{};
        timing.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        timing.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
        timing.it_interval = timing.it_value;
        if (timer_settime(timer_, 0, &timing, nullptr) != 0) {
            timer_delete(timer_);
            pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
            return;
        }
        running_ = true;
    }
    ~Ticker() {
        if (!running_) {
            return;
        }
        const int saved = errno;  // the wait's result
        // No tick may come after the wait: one would break some other call
        // of this thread with EINTR. So the signal is held back, the timer
        // goes, and a tick still on its way is taken off.
        sigset_t tick;
        sigemptyset(&tick);
        sigaddset(&tick, tickSignal());
        pthread_sigmask(SIG_BLOCK, &tick, nullptr);
        timer_delete(timer_);
        timespec none{};
        while (sigtimedwait(&tick, nullptr, &none) == tickSignal()) {
        }
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
        errno = saved;
    }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;
    bool running() const { return running_; }

  private:
    timer_t timer_{};
    sigset_t savedMask_{};
    bool running_ = false;
};

// Takes the flock lock op (LOCK_SH or LOCK_EX), waiting at most `wait`;
// kLocked when it stayed taken that long. The wait is the system's own
// (so the kernel lists the request as waiting), broken by the ticks to
// look at the time.
bool lockWithin(int fd, int op, std::chrono::milliseconds wait) {
    if (flock(fd, op | LOCK_NB) == 0) {
        return true;
    }
    if (errno != EWOULDBLOCK) {
        return false;
    }
    if (wait.count() <= 0) {
        errno = kLocked;
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + wait;
    EndingSignalsEndAtOnce ending;
    Ticker ticker(std::min(wait, std::chrono::milliseconds(100)));
    for (;;) {
        if (ticker.running()) {
            if (flock(fd, op) == 0) {
                return true;
            }
            if (errno != EINTR) {
                return false;
            }
        } else {
            // No timer to be had: look again every 20 ms.
            if (flock(fd, op | LOCK_NB) == 0) {
                return true;
            }
            if (errno != EWOULDBLOCK) {
                return false;
            }
            timespec pause{0, 20L * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        if (Clock::now() >= deadline) {
            errno = kLocked;
            return false;
        }
    }
}

}  // namespace

// The lock is a file of its own beside the profile, because the profile
// itself is replaced by every write: a lock on it would be a lock on an
// inode that the next rename takes away, so a writer who waited for it would
// then hold a lock nobody else asks for, while the next writer locks the
// new file and runs beside it.
std::optional<FileLock> FileLock::take(const fs::path& file, Mode mode,
                                       std::chrono::milliseconds wait) {
    fs::path target = linkTarget(file);
    fs::path lockFile = target;
    lockFile += ".lock";
    // flock needs no write access; a FIFO put in the lock file's place must
    // not block the open.
    int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (mode == Mode::Exclusive) {
        if (!makeDirectories(target.parent_path())) {
            return std::nullopt;
        }
        flags |= O_CREAT;
    }
    int fd = open(lockFile.c_str(), flags, 0600);
    if (fd < 0) {
        if (mode == Mode::Shared) {
            return FileLock(-1);
        }
        failWith(lockFile);
        return std::nullopt;
    }
    FileLock lock(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        failWith(lockFile);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        refuse(kNotRegular, lockFile);
        return std::nullopt;
    }
    if (!ownedHere(st)) {
        refuse(kForeignLock, lockFile);
        return std::nullopt;
    }
    if (st.st_uid == owner() && (st.st_mode & 07777) != 0600) {
        (void)fchmod(fd, 0600);  // made open to others by an older version
    }
    if (!lockWithin(fd, mode == Mode::Exclusive ? LOCK_EX : LOCK_SH, wait)) {
        if (errno == kLocked) {
            refuse(kLocked, file);
            return std::nullopt;
        }
        if (mode == Mode::Exclusive) {
            failWith(lockFile);
            return std::nullopt;
        }
        // A reader whose lock the system refuses reads all the same.
    }
    return lock;
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        close(fd_);  // releases the lock
    }
}

std::optional<Document> read(const fs::path& file) {
    auto lock = FileLock::take(file, FileLock::Mode::Shared, lockWait());
    if (!lock) {
        return std::nullopt;
    }
    return load(file);
}

namespace {

// Removes the temporary files of writers that died before their rename.
// Only under the exclusive lock: a live writer holds it while its temporary
// file exists.
void removeLeftovers(const fs::path& target) {
    fs::path dir = directoryOf(target);
    // The names saveAtomically gives its temporary files: "." + the file's
    // name + "." + six characters of mkostemp's.
    const std::string prefix = "." + target.filename().string() + ".";
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
            it->is_regular_file(ec) && !it->is_symlink(ec)) {
            stale.push_back(it->path());
        }
    }
    for (const fs::path& p : stale) {
        unlink(p.c_str());
    }
}

}  // namespace

bool update(const fs::path& file, const std::function<bool(Document&)>& edit) {
    // Where the write goes is settled once, and only where it is safe: the
    // lock, the reading and the replacing all work on that file.
    auto target = writableTarget(file);
    if (!target) {
        return false;
    }
    auto lock = FileLock::take(*target, FileLock::Mode::Exclusive, lockWait());
    if (!lock) {
        return false;
    }
    auto doc = load(*target);
    if (!doc) {
        return false;  // never replace a file whose contents we could not read
    }
    const std::string before = doc->text();
    if (!edit(*doc)) {
        errno = EINVAL;
        return failWith(file);
    }
    // An edit that changes nothing (deleting what is not there, writing the
    // value that is there) leaves the file, and a missing file, as it was.
    if (doc->text() == before) {
        return true;
    }
    // Whoever else writes holds this lock too, so no temporary file beside
    // the profile is in use now: any there was left by a writer that died.
    removeLeftovers(*target);
    return saveAtomically(*target, doc->text());
}

CachedReader::Identity CachedReader::identify(const fs::path& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) {
        return {};
    }
    return {st.st_dev, st.st_ino, st.st_size,
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

const Document* CachedReader::read(const fs::path& file) {
    Entry& entry = entries_[file];
    const Identity now = identify(file);
    if (entry.kept && *entry.kept == now) {
        return &entry.doc;
    }
    entry.kept.reset();
    // The lock was refused for this very file: whoever holds it still
    // does, or the file would have changed; a look, but no second wait.
    const bool refusedBefore = entry.lockedAt && *entry.lockedAt == now;
    auto lock = FileLock::take(file, FileLock::Mode::Shared,
                               refusedBefore ? std::chrono::milliseconds(0) : lockWait());
    if (!lock) {
        if (lastFailure().code == kLocked) {
            entry.lockedAt = now;
        }
        return nullptr;
    }
    entry.lockedAt.reset();
    struct stat seen {};
    auto text = readText(file, &seen);
    if (!text) {
        failWith(file);
        entry.recent.reset();
        return nullptr;
    }
    Identity read{};
    if (seen.st_size >= 0) {
        read = {seen.st_dev, seen.st_ino, seen.st_size,
                static_cast<int64_t>(seen.st_mtim.tv_sec) * 1000000000 + seen.st_mtim.tv_nsec};
    }
    // A file read again within its second whose bytes are those read last
    // time is not parsed again: a program that reads value after value of
    // a file it has just written pays for a read and a comparison only.
    if (!(entry.recent && *entry.recent == *text)) {
        entry.doc = Document::parse(*text);
    }
    entry.recent.reset();
    timespec clock{};
    clock_gettime(CLOCK_REALTIME, &clock);
    const int64_t nowNs = static_cast<int64_t>(clock.tv_sec) * 1000000000 + clock.tv_nsec;
    if (read.size < 0 || read.modified < nowNs - 1000000000) {
        entry.kept = read;
    } else {
        entry.recent = std::move(*text);
    }
    return &entry.doc;
}

}  // namespace platform::ini
