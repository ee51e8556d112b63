// A process killed in the middle of a burst of unit edits, at a moment
// chosen at random, a hundred times over: afterwards X10.INI always parses,
// holds every unit the user had, and stands exactly where the edits stood
// before or after the write that was under way; the next writer clears what
// the killed one left, and nothing else is left in the directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/child.h"
#include "support/files.h"
#include "unit_burst.h"

namespace fs = std::filesystem;

namespace {

// A profile as its sections and keys stand, in file order; comments and
// blank lines left out.
struct Ini {
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
        bool operator==(const Section&) const = default;
    };
    std::vector<Section> sections;
    bool operator==(const Ini&) const = default;

    Section* find(const std::string& name) {
        for (Section& s : sections) {
            if (s.name == name) {
                return &s;
            }
        }
        return nullptr;
    }

    // The store's writes as the program relies on them: a key replaced in
    // place or added at the end of its section, a missing section added at
    // the end of the file; a key deleted; a section deleted.
    void set(const std::string& section, const std::string& key, const std::string& value) {
        Section* s = find(section);
        if (s == nullptr) {
            sections.push_back({section, {}});
            s = &sections.back();
        }
        for (auto& kv : s->keys) {
            if (kv.first == key) {
                kv.second = value;
                return;
            }
        }
        s->keys.emplace_back(key, value);
    }
    void removeKey(const std::string& section, const std::string& key) {
        if (Section* s = find(section)) {
            std::erase_if(s->keys, [&](const auto& kv) { return kv.first == key; });
        }
    }
    void removeSection(const std::string& section) {
        std::erase_if(sections, [&](const Section& s) { return s.name == section; });
    }

    // Reads a file strictly: every line a section, a key within a section,
    // a comment or blank, and the last line ended. Nothing for anything
    // else, such as a file cut short or two files run together.
    static std::optional<Ini> parse(const std::string& text) {
        if (text.empty() || text.back() != '\n') {
            return std::nullopt;
        }
        Ini ini;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == ';') {
                continue;
            }
            if (line.front() == '[' && line.back() == ']' && line.size() > 2) {
                ini.sections.push_back({line.substr(1, line.size() - 2), {}});
                continue;
            }
            size_t eq = line.find('=');
            if (eq == std::string::npos || eq == 0 || ini.sections.empty()) {
                return std::nullopt;
            }
            ini.sections.back().keys.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
        return ini;
    }
};

// The single writes that edit i is made of, each applied to a copy of the
// profile: the states the file goes through, one after each write.
std::vector<Ini> statesOf(long i, Ini ini) {
    const burst::Edit e = burst::edit(i);
    const std::string name = "P" + std::to_string(e.unit);
    std::vector<Ini> states;
    if (e.write) {
        ini.set("Units", name, "");
        states.push_back(ini);
        if (!e.descr.empty()) {
            ini.set(name, "DESCR", e.descr);
            states.push_back(ini);
        }
        const char* type = e.type == 230 ? "Lamp" : e.type == 231 ? "Appliance" : "Misc";
        ini.set(name, "TYPE", type);
        states.push_back(ini);
    } else {
        ini.removeKey("Units", name);
        states.push_back(ini);
        ini.removeSection(name);
        states.push_back(ini);
    }
    return states;
}

// The user's profile, written by hand.
const char kUsers[] =
    "; the house\n"
    "[Interface]\nPort=COM2:\nBase=C\n\n"
    "[Units]\nA1=\nA2=\nC12=\nD3=\n\n"
    "[A1]\nDESCR=Porch light\nTYPE=Lamp\n\n"
    "[A2]\nDESCR=Kitchen\nTYPE=Appliance\n\n"
    "[C12]\nTYPE=Misc\n\n"
    "[D3]\nDESCR=Hall, upstairs\nTYPE=Lamp\n";

class ProfileKillTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/x10-kill-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        setenv("X10_PROFILE_DIR", dir.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string profile() const { return testsupport::readFile(dir / "X10.INI"); }
    // Files in the directory other than the profile and its lock.
    std::vector<std::string> litter() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            if (name != "X10.INI" && name != "X10.INI.lock") {
                names.push_back(name);
            }
        }
        return names;
    }

    fs::path dir;
};

}  // namespace

TEST_F(ProfileKillTest, AKilledBurstOfEditsLeavesTheFileBeforeOrAfterAWrite) {
    std::ofstream(dir / "X10.INI", std::ios::binary) << kUsers;
    std::optional<Ini> ini = Ini::parse(kUsers);
    ASSERT_TRUE(ini);
    const Ini users = *ini;

    std::mt19937 random(20240611);
    long next = 0;  // the first edit the next burst makes
    int inBetween = 0, beforeOrAfter = 0, midWrite = 0;
    for (int run = 0; run < 100; run++) {
        SCOPED_TRACE("run " + std::to_string(run) + " from edit " + std::to_string(next));
        long done = next - 1;
        {
            testsupport::Child probe(UNIT_BURST_PROBE, {std::to_string(next)});
            // A few edits done, then a pause of up to 3 ms spun out (the
            // kill must not wait for anything), then the kill.
            const int edits = std::uniform_int_distribution<int>(0, 8)(random);
            for (int k = 0; k < edits; k++) {
                std::string line = probe.readLine(std::chrono::seconds(20));
                ASSERT_FALSE(line.empty()) << "the burst stopped";
                done = std::stol(line);
            }
            const auto spin =
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random));
            for (auto start = std::chrono::steady_clock::now();
                 std::chrono::steady_clock::now() - start < spin;) {
            }
            probe.kill();
            // Edits told after the last line read.
            std::istringstream rest(probe.readAll(std::chrono::seconds(5)));
            for (std::string line; std::getline(rest, line);) {
                done = std::stol(line);
            }
        }

        // Where the file may stand: once edit `done` is complete, or after
        // any of the writes of edit done + 1, the one the kill interrupted.
        Ini model = *ini;
        for (long i = next; i <= done; i++) {
            model = statesOf(i, model).back();
        }
        std::vector<Ini> allowed = {model};
        for (const Ini& s : statesOf(done + 1, model)) {
            allowed.push_back(s);
        }

        const std::string text = profile();
        std::optional<Ini> now = Ini::parse(text);
        ASSERT_TRUE(now) << "the file does not parse:\n" << text;
        auto at = std::find(allowed.begin(), allowed.end(), *now);
        ASSERT_NE(at, allowed.end()) << "after edit " << done << " the file holds:\n" << text;
        (at == allowed.begin() || at == allowed.end() - 1) ? beforeOrAfter++ : inBetween++;
        for (const Ini::Section& s : users.sections) {
            if (s.name == "Units") {
                continue;  // the burst's units are listed there too
            }
            const Ini::Section* kept = now->find(s.name);
            ASSERT_NE(kept, nullptr) << "the user's section " << s.name << " is gone";
            EXPECT_EQ(*kept, s);
        }
        EXPECT_LE(litter().size(), 1u) << "more than the killed writer's temporary file";
        midWrite += !litter().empty();

        // The next burst does the interrupted edit again, from where the
        // file stands.
        ini = *now;
        next = done + 1;
    }

    // A burst that ends: it clears what the last killed writer left, and
    // the user's units stand first in "Units", as they were.
    testsupport::Child last(UNIT_BURST_PROBE, {std::to_string(next), "24"});
    EXPECT_EQ(last.finish(), 0);
    EXPECT_TRUE(litter().empty());
    const std::string text = profile();
    EXPECT_EQ(
        text.rfind("; the house\n[Interface]\nPort=COM2:\nBase=C\n\n[Units]\nA1=\nA2=\nC12=\nD3=\n",
                   0),
        0u)
        << text;
    std::optional<Ini> end = Ini::parse(text);
    ASSERT_TRUE(end);
    for (const Ini::Section& s : users.sections) {
        if (s.name != "Units") {
            const Ini::Section* kept = end->find(s.name);
            ASSERT_NE(kept, nullptr) << s.name;
            EXPECT_EQ(*kept, s);
        }
    }
    std::cout << "kills between two writes of one edit: " << inBetween
              << ", at an edit's start or end: " << beforeOrAfter
              << "; with a temporary file left: " << midWrite << "\n";
}
