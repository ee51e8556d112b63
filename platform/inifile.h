// INI text files as the private profile functions see them, kept line by
// line so that a rewrite changes only the lines it must: comments, blank
// lines and lines that are neither a section, a key nor a comment stay as the
// user left them.
//
// A section starts at a line "[name]" (a name of at least one character:
// "[]" is an ordinary line); a key line is "name=value" inside a
// section; a line starting with ';' is a comment. Names are trimmed and
// compared without regard to case (ASCII). Values are trimmed, and a value in
// matching double quotes loses them on reading. Every line keeps its own line
// end (LF or CR LF); a line the document adds takes the file's, that of its
// first line.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::ini {

class Document {
  public:
    static Document parse(std::string_view text);

    // The whole file, ending in a line end unless empty.
    std::string text() const;

    // The value of the first line for key in the section, if any.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // Key names of the section in file order, each name once.
    std::vector<std::string> keys(std::string_view section) const;
    // Section names in file order, each name once.
    std::vector<std::string> sections() const;

    // Replaces the key's value in place, or adds the key at the end of its
    // section, or appends the section. False (and no change) for a name the
    // file could not hold: empty, or with characters that end a line or
    // would be read back as something else.
    bool set(std::string_view section, std::string_view key, std::string_view value);
    // Return whether anything was removed.
    bool removeKey(std::string_view section, std::string_view key);
    bool removeSection(std::string_view section);

  private:
    enum class Kind { Blank, Comment, Section, Key, Other };
    struct Line {
        std::string text;    // without its line end
        std::string ending;  // "\n", "\r\n", or empty for a last line without one
        Kind kind = Kind::Other;
        std::string name;   // section or key name, trimmed
        std::string value;  // key value, trimmed, quotes still on
    };
    static Line classify(std::string text, std::string ending);
    Line newLine(std::string text) const { return classify(std::move(text), newline_); }
    // Index ranges [first, last) of the blocks of a section: header line to
    // the line before the next header.
    std::vector<std::pair<size_t, size_t>> blocks(std::string_view section) const;

    std::vector<Line> lines_;
    std::string newline_ = "\n";
};

// Every call below that fails leaves errno set to the cause: the system's
// error of the step that failed (EINVAL for an edit refused).

// Reads a file. An absent file is an empty document; nullopt when the file
// exists but cannot be read.
std::optional<Document> load(const std::filesystem::path& file);

// The file a path stands for: symbolic links followed, one after another, to
// the file they name, which need not exist yet. A path that is no link is
// its own target.
std::filesystem::path linkTarget(const std::filesystem::path& file);

// Creates a directory and its missing parents, each for its owner alone
// (mode 0700). True when the directory exists afterwards.
bool makeDirectories(const std::filesystem::path& dir);

// Replaces the file with text so that at every moment the file holds either
// its old or its new contents in full: the text goes to a temporary file
// beside the link's target, with the old file's mode and owner (a new file's
// mode is 0666 less the umask), is flushed to the disk and renamed over the
// target, so a symbolic link stays a link. The directory is created when
// missing. On failure the old file is untouched, no temporary file remains,
// and the result is false.
bool saveAtomically(const std::filesystem::path& file, std::string_view text);

// A lock on a profile, held on the file "<target>.lock" beside it until the
// object goes. Writers hold it exclusively across reading, editing and
// replacing the file, so that two processes writing at once never lose each
// other's keys; readers hold it shared.
class FileLock {
  public:
    enum class Mode { Shared, Exclusive };
    // Waits for the lock. An exclusive lock creates the lock file (and its
    // directory); nullopt when that cannot be done. A shared lock never
    // creates anything: with no lock file there is no writer to wait for
    // (whoever writes creates it first), and it is an unlocked object.
    static std::optional<FileLock> take(const std::filesystem::path& file, Mode mode);

    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

// Reads a profile under a shared lock.
std::optional<Document> read(const std::filesystem::path& file);

// Edits a profile under the exclusive lock: loads it, lets edit change the
// document, and replaces the file when its text changed. edit returns false
// to refuse the change. False when the file cannot be read, locked or
// written, or edit refused. The file is read afresh under the lock, so an
// edit made meanwhile by anyone, even one who replaced the whole file, is
// kept. Before it replaces the file it removes the temporary files that a
// writer killed before its rename left beside it.
bool update(const std::filesystem::path& file, const std::function<bool(Document&)>& edit);

// Compares two names as the profile does: ASCII letters without regard to case.
bool sameName(std::string_view a, std::string_view b);

}  // namespace platform::ini
