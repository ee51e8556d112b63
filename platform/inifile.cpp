// INI documents kept line by line, and their atomic replacement on disk.
#include "inifile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace platform::ini {

namespace fs = std::filesystem;

namespace {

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

std::vector<std::string> Document::keys(std::string_view section) const {
    std::vector<std::string> names;
    for (auto [first, last] : blocks(trim(section))) {
        for (size_t i = first + 1; i < last; i++) {
            const Line& line = lines_[i];
            if (line.kind == Kind::Key &&
                std::none_of(names.begin(), names.end(),
                             [&](const std::string& n) { return sameName(n, line.name); })) {
                names.push_back(line.name);
            }
        }
    }
    return names;
}

std::vector<std::string> Document::sections() const {
    std::vector<std::string> names;
    for (const Line& line : lines_) {
        if (line.kind == Kind::Section &&
            std::none_of(names.begin(), names.end(),
                         [&](const std::string& n) { return sameName(n, line.name); })) {
            names.push_back(line.name);
        }
    }
    return names;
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

std::optional<Document> load(const std::filesystem::path& file) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return Document{};
        }
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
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
    }
    close(fd);
    return Document::parse(text);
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
    return false;
}

bool saveAtomically(const fs::path& file, std::string_view text) {
    // The temporary file goes beside the link's target, not beside the link:
    // a rename cannot cross file systems, and renaming over the link would
    // put a plain file in its place.
    fs::path target = linkTarget(file);
    fs::path dir = target.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    if (!makeDirectories(dir)) {
        return false;
    }

    struct stat old {};
    bool hadOld = stat(target.c_str(), &old) == 0;
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    auto fail = [&] {
        return failKeepingErrno([&] {
            if (fd >= 0) {
                close(fd);
            }
            unlink(temp.c_str());
        });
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

// The lock is a file of its own beside the profile, because the profile
// itself is replaced by every write: a lock on it would be a lock on an
// inode that the next rename takes away, so a writer who waited for it would
// then hold a lock nobody else asks for, while the next writer locks the
// new file and runs beside it.
std::optional<FileLock> FileLock::take(const fs::path& file, Mode mode) {
    fs::path target = linkTarget(file);
    fs::path lockFile = target;
    lockFile += ".lock";
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;  // flock needs no write access
    if (mode == Mode::Exclusive) {
        if (!makeDirectories(target.parent_path())) {
            return std::nullopt;
        }
        flags |= O_CREAT;
    }
    int fd = open(lockFile.c_str(), flags, 0666);
    if (fd < 0) {
        if (mode == Mode::Shared) {
            return FileLock(-1);
        }
        return std::nullopt;
    }
    int rc;
    do {
        rc = flock(fd, mode == Mode::Exclusive ? LOCK_EX : LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && mode == Mode::Exclusive) {
        failKeepingErrno([&] { close(fd); });
        return std::nullopt;
    }
    return FileLock(fd);
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        close(fd_);  // releases the lock
    }
}

std::optional<Document> read(const fs::path& file) {
    auto lock = FileLock::take(file, FileLock::Mode::Shared);
    return load(file);
}

namespace {

// Removes the temporary files of writers that died before their rename.
// Only under the exclusive lock: a live writer holds it while its temporary
// file exists.
void removeLeftovers(const fs::path& file) {
    fs::path target = linkTarget(file);
    fs::path dir = target.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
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
    auto lock = FileLock::take(file, FileLock::Mode::Exclusive);
    if (!lock) {
        return false;
    }
    auto doc = load(file);
    if (!doc) {
        return false;  // never replace a file whose contents we could not read
    }
    const std::string before = doc->text();
    if (!edit(*doc)) {
        errno = EINVAL;
        return false;
    }
    // An edit that changes nothing (deleting what is not there, writing the
    // value that is there) leaves the file, and a missing file, as it was.
    if (doc->text() == before) {
        return true;
    }
    // Whoever else writes holds this lock too, so no temporary file beside
    // the profile is in use now: any there was left by a writer that died.
    removeLeftovers(file);
    return saveAtomically(file, doc->text());
}

}  // namespace platform::ini
