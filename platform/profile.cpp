// Private profile files: GetPrivateProfileString and WritePrivateProfileString.
//
// A read parses the file once and keeps it until the file changes (its
// inode, size or time), so a write is seen by the next read at once and so
// is an edit made by another program, and a program that reads its profile
// one value at a time does not parse it for each. Every write replaces the
// file atomically, under a lock that keeps two writers from losing each
// other's changes; a read or write that fails says why through
// GetLastError. A file name without a directory lives in the platform's
// profile directory, which GetWindowsDirectory names.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "inifile.h"
#include "lasterror.h"
#include "settings.h"
#include "text.h"
#include "win16.h"

namespace {

std::filesystem::path profilePath(LPCSTR fileName) {
    std::filesystem::path name(fileName);
    if (!name.has_parent_path()) {
        return platform::settings::profileDirectory() / name;
    }
    return name;
}

// Copies names, each ended by a NUL, and one more NUL after the last. When
// the list does not fit, it holds as many whole names as fit (a name cut
// short would read as some other name), the rest of the buffer is NULs, and
// the result is size - 2; otherwise the result is the length of the list
// without its final NUL.
int copyList(const std::vector<std::string>& names, LPSTR buffer, int size) {
    size_t room = static_cast<size_t>(size);
    size_t used = 0;
    bool fits = true;
    for (const std::string& name : names) {
        if (used + name.size() + 1 + 1 > room) {
            fits = false;
            break;
        }
        std::memcpy(buffer + used, name.data(), name.size());
        used += name.size();
        buffer[used++] = '\0';
    }
    std::memset(buffer + used, 0, room - used);
    if (!fits) {
        return std::max(size - 2, 0);
    }
    return static_cast<int>(used);
}

static_assert(ERROR_SHARING_VIOLATION == platform::ini::kLocked);

// The store's failure as the last error, with its text.
void setLastErrorFromStore() {
    const platform::ini::Failure& failure = platform::ini::lastFailure();
    platform::detail::setLastError(static_cast<DWORD>(failure.code),
                                   platform::ini::describe(failure));
}

// The readings kept, one per file, and the lock of their use: a reading
// stays valid only until the next.
platform::ini::CachedReader& readings() {
    static platform::ini::CachedReader reader;
    return reader;
}
std::mutex readingsInUse;

}  // namespace

int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, int size,
                            LPCSTR fileName) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    // The default loses its trailing blanks, as it does on Windows.
    std::string fallback = defaultValue != nullptr ? defaultValue : "";
    while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t')) {
        fallback.pop_back();
    }
    if (fileName == nullptr) {
        return platform::detail::copyOut(fallback, buffer, size);
    }
    // A file that exists but cannot be read reads as an empty one.
    static const platform::ini::Document empty;
    std::lock_guard<std::mutex> inUse(readingsInUse);
    const platform::ini::Document* doc = readings().read(profilePath(fileName));
    if (doc == nullptr) {
        setLastErrorFromStore();
        doc = &empty;
    }
    if (section == nullptr) {
        return copyList(doc->sections(), buffer, size);
    }
    if (key == nullptr) {
        return copyList(doc->keys(section), buffer, size);
    }
    return platform::detail::copyOut(doc->value(section, key).value_or(fallback), buffer, size);
}

UINT GetWindowsDirectory(LPSTR buffer, UINT size) {
    const std::string dir = platform::settings::profileDirectory().string();
    if (buffer == nullptr || dir.size() + 1 > size) {
        return static_cast<UINT>(dir.size() + 1);
    }
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return static_cast<UINT>(dir.size());
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
    if (section == nullptr || fileName == nullptr) {
        SetLastError(EINVAL);
        return FALSE;
    }
    std::filesystem::path path = profilePath(fileName);
    if (value == nullptr) {
        // Nothing to delete from a file that is not there: create nothing,
        // not even the directory or the lock.
        std::error_code ec;
        if (!std::filesystem::exists(platform::ini::linkTarget(path), ec) && !ec) {
            return TRUE;
        }
    }
    bool ok = platform::ini::update(path, [&](platform::ini::Document& doc) {
        if (key == nullptr) {
            doc.removeSection(section);
        } else if (value == nullptr) {
            doc.removeKey(section, key);
        } else {
            return doc.set(section, key, value);
        }
        return true;
    });
    if (!ok) {
        setLastErrorFromStore();
        return FALSE;
    }
    return TRUE;
}
