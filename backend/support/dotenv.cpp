/*
 * Reads a whole .env file into memory, parses it line by line into a list of names and values, and
 * copies that list into the process environment at the end. LoadDotenv drives the work: it cuts
 * each line at its first "=", checks the left side with ValidName and hands the right side to
 * ParseValue. The helpers report what is wrong, and LoadDotenv puts the path and line number in
 * front.
 */
#include "support/dotenv.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

namespace tenvar {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Compares ASCII ranges, so the locale has no say. A leading digit and dots pass: "1.A" is
// accepted.
bool ValidName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The value part of a line: quoted (single: literal; double: \n \" \\ escapes)
// or bare, where " #" starts a comment.
Result<std::string> ParseValue(std::string_view raw) {
    raw = Trim(raw);
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
        char quote = raw.front();
        std::string out;
        for (std::size_t i = 1; i < raw.size(); ++i) {
            char c = raw[i];
            // An escaped quote never arrives here: the branch below consumes it together with its
            // backslash.
            if (c == quote) {
                std::string_view rest = Trim(raw.substr(i + 1));
                // A comment may touch the closing quote: "a"#x gives a, while "a" b fails.
                if (!rest.empty() && rest.front() != '#') return Fail("unexpected text after a quoted value");
                return out;
            }
            if (quote == '"' && c == '\\' && i + 1 < raw.size()) {
                char e = raw[++i];
                out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
                continue;
            }
            out += c;
        }
        return Fail("unterminated quoted value");
    }
    // Only a blank before the # cuts the value: a#b #c gives a#b.
    if (std::size_t hash = raw.find(" #"); hash != std::string_view::npos) raw = Trim(raw.substr(0, hash));
    return std::string(raw);
}

std::string Reason(int error) {
    std::string reason = std::strerror(error);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

}  // namespace

Status LoadDotenv(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail("open " + path + ": " + Reason(errno));
    std::string text;
    char chunk[4096];
    // A directory opens but cannot be read: that is a failure, not an empty file.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) text.append(chunk, static_cast<std::size_t>(in.gcount()));
    // The end of the file also sets the fail and eof bits, so only bad() tells a read error from a
    // normal end.
    if (in.bad()) return Fail("read " + path + ": " + Reason(errno));

    // Kept in file order. As setenv does not overwrite, a name listed twice gets its first value.
    std::vector<std::pair<std::string, std::string>> vars;
    std::size_t line_no = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = Trim(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        ++line_no;
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("export ")) line = Trim(line.substr(7));
        // The first "=" splits the line, so a value may hold more of them: A=b=c gives b=c.
        std::size_t eq = line.find('=');
        std::string where = path + ":" + std::to_string(line_no) + ": ";
        // The value may be a secret: a parse error never repeats it.
        if (eq == std::string_view::npos) return Fail(where + "expected NAME=VALUE");
        std::string_view name = Trim(line.substr(0, eq));
        if (!ValidName(name)) return Fail(where + "invalid variable name");
        Result<std::string> value = ParseValue(line.substr(eq + 1));
        if (!value) return Fail(where + value.error().text);
        vars.emplace_back(std::string(name), std::move(*value));
    }
    // Only after the whole file parsed: a bad file changes nothing.
    for (const auto& [name, value] : vars) ::setenv(name.c_str(), value.c_str(), /*overwrite=*/0);
    return {};
}

}  // namespace tenvar
