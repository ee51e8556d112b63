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
// first line. A UTF-8 byte order mark before the first line is not part of
// it: the document keeps it aside and writes it back in front.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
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
    bool byteOrderMark_ = false;
};

// The store's own reasons for refusing a file, numbered above every error
// number of the system, so that both fit one error code.
enum Refusal : int {
    kLocked = 0x20000001,  // another program kept the lock for the whole wait
    kForeignLock,          // the lock file belongs to another user
    kOpenDirectory,        // others may write in the directory (and it is not sticky)
    kForeignDirectory,     // the directory belongs to another user
    kForeignLink,          // a symbolic link made by another user
    kNotRegular,           // a FIFO, a device, a socket: not a plain file
    kTooLarge,             // larger than kMaxFileSize
    kReadOnly,             // the file's mode does not let this process write it
};

// No profile is larger: a file is read whole, and kept in memory whole.
constexpr off_t kMaxFileSize = off_t{4} << 20;

// Why a call below failed: the system's error number (the errno of the step
// that failed; EINVAL for an edit refused) or a Refusal, and the file or
// directory it concerns.
struct Failure {
    int code = 0;
    std::filesystem::path subject;
};

// The calling thread's last failure of a call below. Each call that fails
// also leaves errno set to its code.
const Failure& lastFailure();

// A failure in words, as the user is told it: the system's text of an error
// number, or for a refusal a sentence that names the file or directory (and
// for a directory others may write, how to mend it).
std::string describe(const Failure& failure);

// Reads a file, which must be a plain file of at most kMaxFileSize bytes:
// it is opened without waiting (a FIFO would wait for a writer) and looked
// at before a byte is read. An absent file is an empty document; nullopt
// when the file exists but cannot be read.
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
// missing. A file whose mode does not let this process write it is
// read-only and is not replaced (kReadOnly), even for root, whom the system
// would let write it: the owner's write bit counts for the owner and for
// root, the group's for the group, the others' for the rest. On failure the
// old file is untouched, no temporary file remains, and the result is false.
bool saveAtomically(const std::filesystem::path& file, std::string_view text);

// A lock on a profile, held on the file "<target>.lock" beside it until the
// object goes. Writers hold it exclusively across reading, editing and
// replacing the file, so that two processes writing at once never lose each
// other's keys; readers hold it shared.
//
// The lock file is for its owner alone (mode 0600, and an older one is made
// so), and one that belongs to anyone but this user or root is refused:
// nobody else can open it, and so nobody else can hold the lock and keep
// the profile from being read. The wait has an end (lockWait()), after which
// the lock is refused as kLocked. While it waits, SIGTERM, SIGHUP and SIGINT
// end the process at once, whatever handler they have otherwise.
class FileLock {
  public:
    enum class Mode { Shared, Exclusive };
    // Waits for the lock, at most `wait`. An exclusive lock creates the lock
    // file (and its directory); nullopt when that cannot be done. A shared
    // lock never creates anything: with no lock file there is no writer to
    // wait for (whoever writes creates it first), and it is an unlocked
    // object.
    static std::optional<FileLock> take(const std::filesystem::path& file, Mode mode,
                                        std::chrono::milliseconds wait);

    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

// How long a lock is waited for: 10 s, or the milliseconds of
// $X10_PROFILE_LOCK_WAIT_MS.
std::chrono::milliseconds lockWait();

// Reads a profile under a shared lock.
std::optional<Document> read(const std::filesystem::path& file);

// The file a write of the path would replace, once it is known to be safe
// to write there: the path's symbolic links are followed only when they
// belong to this user or root, and the directory of each name on the way
// must belong to this user or root and be closed to other writers (no
// group or other write permission, unless it has the sticky bit), as ssh
// asks of the files it trusts. Otherwise another user could put a link in
// the directory and have the write edit any file of this user. A missing
// directory is made (for its owner alone). Nullopt with the reason when
// the write must not be made.
std::optional<std::filesystem::path> writableTarget(const std::filesystem::path& file);

// Edits a profile under the exclusive lock: loads it, lets edit change the
// document, and replaces the file when its text changed. edit returns false
// to refuse the change. False when the place is not safe to write
// (writableTarget), the file cannot be read, locked or written or is
// read-only, or edit refused. The file is read afresh under the lock, so an
// edit made meanwhile by anyone, even one who replaced the whole file, is
// kept. Before it replaces the file it removes the temporary files that a
// writer killed before its rename left beside it.
bool update(const std::filesystem::path& file, const std::function<bool(Document&)>& edit);

// A profile read once and kept while the file stays the same, for a program
// that reads many values one call at a time: the file is parsed again only
// when its device, inode, size or modification time differs from the
// reading kept. A reading taken within a second of the file's modification
// is not kept, since a second change within the same tick of the file
// system's clock would leave the time as it was; such a file is read again
// at each call, but parsed again only when its bytes differ from those of
// the reading before. Reading a kept file takes
// no lock, so it goes on while another program holds the lock. When the
// lock could not be had, the next reading of the same unchanged file does
// not wait for it again.
class CachedReader {
  public:
    // The document, or nullptr when the file cannot be read (lastFailure()
    // says why). The pointer stays valid until the next call.
    const Document* read(const std::filesystem::path& file);

  private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;  // -1: no file
        int64_t modified = 0;
        bool operator==(const Identity&) const = default;
    };
    struct Entry {
        std::optional<Identity> kept;       // the identity of doc, when it may be kept
        std::optional<Identity> lockedAt;   // the file as it was when the lock was refused
        std::optional<std::string> recent;  // the bytes of doc, when it was too recent to keep
        Document doc;
    };
    static Identity identify(const std::filesystem::path& file);
    std::map<std::filesystem::path, Entry> entries_;
};

// Compares two names as the profile does: ASCII letters without regard to case.
bool sameName(std::string_view a, std::string_view b);

}  // namespace platform::ini
