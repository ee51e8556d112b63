// INI text files as the private profile functions see them, kept line by
// line so that a rewrite changes only the lines it must: comments, blank
// lines and lines that are neither a section, a key nor a comment stay as the
// user left them.
//
// A section starts at a line "[name]"; a key line is "name=value" inside a
// section; a line starting with ';' is a comment. Names are trimmed and
// compared without regard to case (ASCII). Values are trimmed, and a value in
// matching double quotes loses them on reading.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ini {

class Document {
  public:
    static Document parse(std::string_view text);

    // The whole file, LF line ends, ending in a newline unless empty.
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
        std::string text;
        Kind kind = Kind::Other;
        std::string name;   // section or key name, trimmed
        std::string value;  // key value, trimmed, quotes still on
    };
    static Line classify(std::string text);
    // Index ranges [first, last) of the blocks of a section: header line to
    // the line before the next header.
    std::vector<std::pair<size_t, size_t>> blocks(std::string_view section) const;

    std::vector<Line> lines_;
};

// Reads a file. An absent file is an empty document; nullopt when the file
// exists but cannot be read.
std::optional<Document> load(const std::filesystem::path& file);

// Replaces the file with text so that at every moment the file holds either
// its old or its new contents in full: the text goes to a temporary file in
// the same directory, is flushed to the disk and renamed over the file. The
// directory is created when missing. On failure the old file is untouched,
// no temporary file remains, and the result is false.
bool saveAtomically(const std::filesystem::path& file, std::string_view text);

// Compares two names as the profile does: ASCII letters without regard to case.
bool sameName(std::string_view a, std::string_view b);

}  // namespace platform::ini
