// The profile store's parser and writer (platform/inifile.cpp): a file the
// fuzzer chose, edited by a few writes and deletions of names it chose.
//
// The input: one byte, the number of edits less one (mod 8); for each edit
// one byte of kind (set, delete a key, delete a section, by kind mod 3) and
// its section, key and value, each a string ended by a NUL (at most 32, 32
// and 64 bytes); the rest is the file.
//
// After each edit:
// - a written value reads back as the store's rules leave it: cut at the
//   first line end, trimmed of blanks, a pair of enclosing double quotes
//   taken off; found by its section and key names trimmed and in any case;
// - a refused write changes nothing, and names of letters, digits, blanks,
//   '_', '.' and '-' (not blank only) are never refused;
// - a deleted key or section reads as absent;
// - every other key of every section keeps its value;
// - a write keeps every line of the file but the one it replaces, and adds
//   at most the three lines of a new section;
// - the text is a fixed point of parsing (parse(text).text() == text), and
//   the parsed text reads as the document in memory.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "check.h"
#include "inifile.h"

namespace ini = platform::ini;

namespace {

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string Trim(std::string_view s) {
    while (!s.empty() && Blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && Blank(s.back())) {
        s.remove_suffix(1);
    }
    return std::string(s);
}

// What a read gives back of a value written.
std::string ReadBack(std::string_view value) {
    value = value.substr(0, std::min(value.find('\n'), value.find('\r')));
    std::string v = Trim(value);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        v = v.substr(1, v.size() - 2);
    }
    return v;
}

bool PlainName(std::string_view name) {
    std::string t = Trim(name);
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '_' || c == '.' ||
               c == '-';
    });
}

std::string OtherCase(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int byte() { return pos_ < size_ ? data_[pos_++] : -1; }
    std::string string(size_t max) {
        std::string s;
        while (pos_ < size_ && s.size() < max) {
            char c = static_cast<char>(data_[pos_++]);
            if (c == '\0') {
                break;
            }
            s += c;
        }
        return s;
    }
    std::string_view rest() const {
        return {reinterpret_cast<const char*>(data_) + pos_, size_ - pos_};
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Every key of every section with the value it reads as.
using Entry = std::tuple<std::string, std::string, std::string>;
std::vector<Entry> Everything(const ini::Document& doc) {
    std::vector<Entry> all;
    for (const std::string& section : doc.sections()) {
        for (const std::string& key : doc.keys(section)) {
            std::optional<std::string> v = doc.value(section, key);
            FUZZ_CHECK(v.has_value());
            all.emplace_back(section, key, *v);
        }
    }
    return all;
}

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// The lines of before not kept at the start or the end of after, and the
// lines of after that are new.
std::pair<size_t, size_t> Changed(std::string_view before, std::string_view after) {
    std::vector<std::string_view> a = Lines(before);
    std::vector<std::string_view> b = Lines(after);
    size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
        prefix++;
    }
    size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        suffix++;
    }
    return {a.size() - prefix - suffix, b.size() - prefix - suffix};
}

void CheckFixedPoint(const ini::Document& doc) {
    const std::string text = doc.text();
    ini::Document again = ini::Document::parse(text);
    FUZZ_CHECK(again.text() == text);
    FUZZ_CHECK(Everything(again) == Everything(doc));
}

// Every entry of before reads the same in doc, but those of the section
// (and, when key is given, only that key of it) that the edit was about.
void CheckOthersKept(const std::vector<Entry>& before, const ini::Document& doc,
                     const std::string& section, const std::optional<std::string>& key) {
    for (const auto& [s, k, v] : before) {
        if (ini::sameName(s, Trim(section)) && (!key || ini::sameName(k, Trim(*key)))) {
            continue;
        }
        FUZZ_CHECK(doc.value(s, k) == v);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    int count = in.byte();
    if (count < 0) {
        return 0;
    }
    struct Edit {
        int kind;
        std::string section, key, value;
    };
    std::vector<Edit> edits;
    for (int i = 0; i <= count % 8; i++) {
        Edit e;
        e.kind = std::max(in.byte(), 0) % 3;
        e.section = in.string(32);
        e.key = in.string(32);
        e.value = in.string(64);
        edits.push_back(e);
    }
    ini::Document doc = ini::Document::parse(in.rest());
    CheckFixedPoint(doc);

    for (const Edit& e : edits) {
        const std::string before = doc.text();
        const std::vector<Entry> entries = Everything(doc);
        switch (e.kind) {
            case 0: {
                if (!doc.set(e.section, e.key, e.value)) {
                    FUZZ_CHECK(doc.text() == before);
                    FUZZ_CHECK(!(PlainName(e.section) && PlainName(e.key)));
                    break;
                }
                const std::string expected = ReadBack(e.value);
                FUZZ_CHECK(doc.value(e.section, e.key) == expected);
                FUZZ_CHECK(doc.value(OtherCase(e.section), OtherCase(e.key)) == expected);
                FUZZ_CHECK(ini::Document::parse(doc.text()).value(e.section, e.key) == expected);
                std::vector<std::string> keys = doc.keys(e.section);
                FUZZ_CHECK(std::any_of(keys.begin(), keys.end(), [&](const std::string& k) {
                    return ini::sameName(k, Trim(e.key));
                }));
                CheckOthersKept(entries, doc, e.section, e.key);
                auto [gone, added] = Changed(before, doc.text());
                FUZZ_CHECK(gone <= 1);
                FUZZ_CHECK(added <= 3);
                break;
            }
            case 1:
                doc.removeKey(e.section, e.key);
                FUZZ_CHECK(doc.value(e.section, e.key) == std::nullopt);
                CheckOthersKept(entries, doc, e.section, e.key);
                break;
            case 2: {
                doc.removeSection(e.section);
                FUZZ_CHECK(doc.keys(e.section).empty());
                std::vector<std::string> sections = doc.sections();
                FUZZ_CHECK(std::none_of(
                    sections.begin(), sections.end(),
                    [&](const std::string& s) { return ini::sameName(s, Trim(e.section)); }));
                CheckOthersKept(entries, doc, e.section, std::nullopt);
                break;
            }
        }
        CheckFixedPoint(doc);
    }
    return 0;
}
