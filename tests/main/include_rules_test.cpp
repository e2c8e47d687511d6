// The rooms of backend/ against the table in docs/architecture.md: every
// `#include "room/..."` is one the table's "may include" column allows, every
// room is in the table, no room reaches into another's detail/ folder, and
// the table itself runs one way (no room above another includes it back).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tenvar::testing {
namespace include_rules_test {

namespace fs = std::filesystem;

constexpr const char* kRepository = TENVAR_SOURCE_DIR;

using Allowed = std::map<std::string, std::set<std::string>>;

// Takes white space off both ends, so " low " becomes "low". A text of white space alone is
// emptied by the first erase, and the second then has nothing to do.
std::string Trimmed(std::string text) {
    // The parameter is unsigned because std::isspace is undefined for negative values, and the
    // bytes of "—" can be negative as plain char.
    const auto not_space = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), not_space));
    text.erase(std::find_if(text.rbegin(), text.rend(), not_space).base(), text.end());
    return text;
}

// The room table: a row `| `room/` | job | a, b, c |`, its last column the
// rooms it may include ("—" for none).
Allowed ReadTable(std::istream& in) {
    // The middle `.*` is greedy and runs to the last column, so bars inside the job text do no
    // harm. The heading and the dashed line under it do not match, as they have no room name in
    // backticks.
    static const std::regex kRow(R"(^\|\s*`([a-z_]+)/`\s*\|.*\|([^|]*)\|\s*$)");
    Allowed allowed;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_match(line, m, kRow)) continue;
        // The lookup creates the entry even when no name follows, so a room that may include
        // nothing still counts as being in the table. Two rows for one room would be merged.
        std::set<std::string>& may = allowed[m[1]];
        std::stringstream column(m[2].str());
        std::string room;
        while (std::getline(column, room, ',')) {
            room = Trimmed(room);
            if (!room.empty() && room != "—") may.insert(room);
        }
    }
    return allowed;
}

struct Include {
    std::string file;  // relative to the repository
    int line;
    std::string from;  // the including file's room
    std::string to;    // the included file's room
    bool detail;       // into to's detail/ folder
};

std::vector<Include> ReadIncludes(const fs::path& backend) {
    // Only quoted includes that begin with a folder are found; angle brackets and bare file names
    // are passed over. For "http/detail/wire.hpp" the first group is http, and the second matches,
    // which sets `detail`.
    static const std::regex kInclude(R"(^\s*#\s*include\s*"([a-z_]+)/(detail/)?[^"]*")");
    std::vector<Include> includes;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(backend)) {
        if (!entry.is_regular_file()) continue;
        const std::string extension = entry.path().extension().string();
        if (extension != ".cpp" && extension != ".hpp" && extension != ".h") continue;
        const fs::path relative = fs::relative(entry.path(), backend);
        // The first part of the path is the room. For a file directly in backend/ that is the
        // file's own name, which can have no row in the table, so its includes of rooms are
        // reported.
        const std::string from = relative.begin()->string();
        std::ifstream in(entry.path());
        std::string text;
        std::smatch m;
        for (int number = 1; std::getline(in, text); ++number) {
            if (!std::regex_search(text, m, kInclude)) continue;
            includes.push_back({"backend/" + relative.generic_string(), number, from, m[1], m[2].matched});
        }
    }
    // A directory walk has no fixed order, so sorting by file and line keeps the reports the same
    // from run to run.
    std::sort(includes.begin(), includes.end(),
              [](const Include& a, const Include& b) { return std::tie(a.file, a.line) < std::tie(b.file, b.line); });
    return includes;
}

// What is wrong with one include under `allowed`; empty when nothing is.
std::string Breach(const Include& i, const Allowed& allowed) {
    const std::string where = i.file + ":" + std::to_string(i.line) + ": ";
    // This comes first because the `at` calls below throw for a room without a row.
    if (!allowed.contains(i.from)) return where + "room " + i.from + "/ is not in the table of docs/architecture.md";
    // A room may include itself without a row saying so. The test stands before the one for
    // detail/, so a room can use its own detail/ folder.
    if (i.to == i.from) return {};
    // Checked before the table's permission, since a row that allows a room still does not open
    // its detail/ folder.
    if (i.detail) return where + i.from + "/ includes " + i.to + "/detail/, which is " + i.to + "/'s own";
    if (!allowed.contains(i.to)) return where + "includes room " + i.to + "/, which is not in the table";
    if (allowed.at(i.from).contains(i.to)) return {};
    // The function is called on the spot to join the allowed rooms with commas. They come from a
    // set, so the list is in alphabetical order.
    return where + i.from + "/ may not include " + i.to + "/ (its row allows: " + [&] {
        std::string list;
        for (const std::string& room : allowed.at(i.from)) list += (list.empty() ? "" : ", ") + room;
        return list.empty() ? std::string("nothing") : list;
    }() + ")";
}

Allowed TheTable() {
    std::ifstream in(fs::path(kRepository) / "docs" / "architecture.md");
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value. After a
    // failure the caller gets an empty table.
    EXPECT_TRUE(in) << "cannot read docs/architecture.md";
    return ReadTable(in);
}

TEST(IncludeRulesTest, EveryIncludeIsOneTheRoomTableAllows) {
    const Allowed allowed = TheTable();
    ASSERT_FALSE(allowed.empty()) << "no room table found in docs/architecture.md";
    const std::vector<Include> includes = ReadIncludes(fs::path(kRepository) / "backend");
    // With no includes found, the loop below would pass without having checked anything.
    ASSERT_FALSE(includes.empty());
    for (const Include& i : includes) {
        const std::string breach = Breach(i, allowed);
        EXPECT_TRUE(breach.empty()) << breach;
    }
}

TEST(IncludeRulesTest, EveryRoomOnDiskIsInTheTableAndEveryRoomInTheTableOnDisk) {
    const Allowed allowed = TheTable();
    std::set<std::string> on_disk;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(kRepository) / "backend")) {
        if (entry.is_directory()) on_disk.insert(entry.path().filename().string());
    }
    // A new folder without a row fails here, even if none of its files includes another room. The
    // loop after this one catches the opposite, a row left behind by a removed folder.
    for (const std::string& room : on_disk) EXPECT_TRUE(allowed.contains(room)) << "backend/" << room << "/";
    for (const auto& [room, may] : allowed) {
        EXPECT_TRUE(on_disk.contains(room)) << "the table names " << room << "/, which backend/ lacks";
        // Catches a misspelt name in the last column, which would otherwise allow a room that does
        // not exist.
        for (const std::string& below : may) {
            EXPECT_TRUE(allowed.contains(below)) << room << "/ may include " << below << "/, which has no row";
        }
    }
}

// Rooms include downward only: following "may include" from any room never
// comes back to it.
TEST(IncludeRulesTest, TheTableRunsOneWay) {
    const Allowed allowed = TheTable();
    for (const auto& [start, may] : allowed) {
        std::set<std::string> seen;
        // The walk begins with the rooms that `start` may include and not with `start` itself, so
        // meeting it later proves a cycle. If high allows low and low allows high, low is taken
        // first, adds high, and high then equals `start`.
        std::vector<std::string> next(may.begin(), may.end());
        while (!next.empty()) {
            const std::string room = next.back();
            next.pop_back();
            ASSERT_NE(room, start) << start << "/ reaches itself through the table";
            // A room already seen is not followed again, so the walk ends even when it meets a
            // cycle that leaves `start` out. A room without a row has nothing to follow, and `at`
            // would throw for it.
            if (!seen.insert(room).second || !allowed.contains(room)) continue;
            for (const std::string& below : allowed.at(room)) next.push_back(below);
        }
    }
}

// The checks above on a small table and made-up includes, so that a check
// that stopped finding anything would show.
TEST(IncludeRulesTest, BreachesAreNamedWithFileAndLine) {
    // The row for low has bars inside its job text, so it shows that only the last column is read
    // as the list of rooms.
    std::istringstream table(
        "| room | job | may include |\n"
        "|---|---|---|\n"
        "| `high/` | top | low, support |\n"
        "| `low/` | a job | with | bars | support |\n"
        "| `support/` | bottom | — |\n");
    const Allowed allowed = ReadTable(table);
    ASSERT_EQ(allowed.size(), 3u);
    EXPECT_EQ(allowed.at("low"), std::set<std::string>{"support"});
    EXPECT_TRUE(allowed.at("support").empty());

    struct Case {
        Include include;
        std::string breach;  // empty: allowed
    };
    // There is a case for each way through Breach: a room allowed by its row, the room itself, its
    // own detail/, a room not allowed, another room's detail/, and a missing row on either side.
    // The high to low include with detail/ is refused although the plain one is allowed.
    const Case cases[] = {
        {{"backend/high/a.cpp", 3, "high", "low", false}, ""},
        {{"backend/high/a.cpp", 4, "high", "high", false}, ""},
        {{"backend/low/detail/x.cpp", 2, "low", "low", true}, ""},
        {{"backend/low/b.cpp", 7, "low", "high", false},
         "backend/low/b.cpp:7: low/ may not include high/ (its row allows: support)"},
        {{"backend/support/c.hpp", 9, "support", "low", false},
         "backend/support/c.hpp:9: support/ may not include low/ (its row allows: nothing)"},
        {{"backend/high/d.cpp", 5, "high", "low", true},
         "backend/high/d.cpp:5: high/ includes low/detail/, which is low/'s own"},
        {{"backend/odd/e.cpp", 1, "odd", "support", false},
         "backend/odd/e.cpp:1: room odd/ is not in the table of docs/architecture.md"},
        {{"backend/high/f.cpp", 8, "high", "odd", false},
         "backend/high/f.cpp:8: includes room odd/, which is not in the table"},
    };
    for (const Case& c : cases) EXPECT_EQ(Breach(c.include, allowed), c.breach) << c.include.file;
}

}  // namespace include_rules_test
}  // namespace tenvar::testing
