// A private profile kept in memory, for the targets that drive the whole
// program and need no file: one profile whatever the file name, names
// compared without regard to case, new keys at the end of their section,
// key lists of whole names (the rest of the buffer NULs) as the real store
// gives them.
#include "fake_profile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "win16.h"

namespace {

struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
};

std::vector<Section>& profile() {
    static std::vector<Section> sections;
    return sections;
}

bool same(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

Section* find(const char* name) {
    for (Section& s : profile()) {
        if (same(s.name, name)) {
            return &s;
        }
    }
    return nullptr;
}

int copyOut(const std::string& text, LPSTR buffer, int size) {
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

int copyList(const std::vector<std::string>& names, LPSTR buffer, int size) {
    size_t used = 0;
    for (const std::string& name : names) {
        if (used + name.size() + 2 > static_cast<size_t>(size)) {
            std::memset(buffer + used, 0, static_cast<size_t>(size) - used);
            return std::max(size - 2, 0);
        }
        std::memcpy(buffer + used, name.data(), name.size());
        used += name.size();
        buffer[used++] = '\0';
    }
    std::memset(buffer + used, 0, static_cast<size_t>(size) - used);
    return static_cast<int>(used);
}

}  // namespace

namespace fake {

void clearProfile() {
    profile().clear();
}

}  // namespace fake

int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, int size,
                            LPCSTR) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    std::vector<std::string> names;
    if (section == nullptr) {
        for (const Section& s : profile()) {
            names.push_back(s.name);
        }
        return copyList(names, buffer, size);
    }
    Section* s = find(section);
    if (key == nullptr) {
        if (s != nullptr) {
            for (const auto& kv : s->keys) {
                names.push_back(kv.first);
            }
        }
        return copyList(names, buffer, size);
    }
    if (s != nullptr) {
        for (const auto& kv : s->keys) {
            if (same(kv.first, key)) {
                return copyOut(kv.second, buffer, size);
            }
        }
    }
    return copyOut(defaultValue != nullptr ? defaultValue : "", buffer, size);
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR) {
    if (section == nullptr) {
        return FALSE;
    }
    Section* s = find(section);
    if (key == nullptr) {
        if (s != nullptr) {
            profile().erase(profile().begin() + (s - profile().data()));
        }
        return TRUE;
    }
    if (value == nullptr) {
        if (s != nullptr) {
            std::erase_if(s->keys, [&](const auto& kv) { return same(kv.first, key); });
        }
        return TRUE;
    }
    if (s == nullptr) {
        profile().push_back(Section{section, {}});
        s = &profile().back();
    }
    for (auto& kv : s->keys) {
        if (same(kv.first, key)) {
            kv.second = value;
            return TRUE;
        }
    }
    s->keys.emplace_back(key, value);
    return TRUE;
}

// Why a write failed and where profiles live. The fake store's writes never
// fail, so the last error stays what the program set.
namespace {
DWORD lastError = 0;
}

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}

DWORD FormatMessage(DWORD, const void*, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    int n = std::snprintf(buffer, size, "error %lu", static_cast<unsigned long>(messageId));
    return n < 0 ? 0 : static_cast<DWORD>(std::min<int>(n, static_cast<int>(size) - 1));
}

UINT GetWindowsDirectory(LPSTR buffer, UINT size) {
    return static_cast<UINT>(copyOut("/profiles", buffer, static_cast<int>(size)));
}
