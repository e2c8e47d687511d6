#include "codec/bibtex_scan.hpp"

#include <string>

#include "codec/text.hpp"

namespace tenvar::codec {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// btparse's name characters: a run of them is an entry type, a field name, a
// macro name, or a number when it is all digits.
bool IsNameChar(char c) {
    constexpr std::string_view kMarks = "!$&*+-./:;<>?@[]^_`|~";
    const auto b = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || b >= 0x80 ||
           (c != '\0' && kMarks.find(c) != std::string_view::npos);
}

// What may stand between values in an entry besides names and white space.
constexpr std::string_view kPunctuation = "{}()\"#,=";

Error AtLine(std::size_t line, std::string_view what) {
    return Error::Invalid("line " + std::to_string(line) + ": " + std::string(what));
}

class Scanner {
  public:
    explicit Scanner(std::string_view s) : s_(s) {}

    Result<std::vector<ScannedEntry>> Entries() {
        std::vector<ScannedEntry> entries;
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == '\0') return Fail(AtLine(line_, "NUL byte"));
            if (c != '@') {
                Advance();
                continue;
            }
            Result<ScannedEntry> entry = Entry();
            if (!entry) return Fail(std::move(entry.error()));
            entries.push_back(*entry);
        }
        return entries;
    }

  private:
    void Advance() {
        if (s_[pos_] == '\n') ++line_;
        ++pos_;
    }

    void SkipSpace() {
        while (pos_ < s_.size() && IsSpace(s_[pos_])) Advance();
    }

    Result<ScannedEntry> Entry() {
        ScannedEntry entry;
        entry.line = line_;
        const std::size_t start = pos_;
        ++pos_;  // the '@'
        SkipSpace();
        const std::size_t type_begin = pos_;
        while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
        entry.type = s_.substr(type_begin, pos_ - type_begin);
        if (entry.type.empty()) return Fail(AtLine(entry.line, "\"@\" without an entry type"));
        SkipSpace();
        if (pos_ >= s_.size() || (s_[pos_] != '{' && s_[pos_] != '(')) {
            return Fail(AtLine(entry.line, "expected \"{\" or \"(\" after @" + std::string(entry.type)));
        }
        const char close = s_[pos_] == '{' ? '}' : ')';
        ++pos_;
        Status body = EqualsIgnoreCase(entry.type, "comment") ? CommentBody(close) : Body(close, entry);
        if (!body) return Fail(std::move(body.error()));
        entry.text = s_.substr(start, pos_ - start);
        return entry;
    }

    // Up to and past the closing delimiter: values in braces or quotes,
    // fields counted by the commas between them.
    Status Body(char close, ScannedEntry& entry) {
        std::size_t depth = 0;  // braces open inside a value
        bool quoted = false;
        std::size_t commas = 0;
        bool value_next = false;  // after "=" or "#"
        for (; pos_ < s_.size(); Advance()) {
            const char c = s_[pos_];
            if (value_next && depth == 0 && !quoted && IsNameChar(c)) {
                const std::size_t begin = pos_;
                while (pos_ + 1 < s_.size() && IsNameChar(s_[pos_ + 1])) ++pos_;
                const std::string_view name = s_.substr(begin, pos_ + 1 - begin);
                if (name.find_first_not_of("0123456789") != std::string_view::npos) entry.macros.push_back(name);
                value_next = false;
                continue;
            }
            if (c == '\0') return Fail(AtLine(line_, "NUL byte"));
            if (depth == 0 && !quoted && !IsSpace(c)) {
                // The lexer stumbles on any other character between values
                // and reads on in a state that loses memory.
                if (!IsNameChar(c) && kPunctuation.find(c) == std::string_view::npos) {
                    return Fail(AtLine(line_, "unexpected character outside a value"));
                }
                value_next = c == '=' || c == '#';
                if (c == '=') ++entry.assignments;
            }
            if (c == '{') {
                ++depth;
            } else if (c == '}' && depth > 0) {
                --depth;
            } else if (depth > 0) {
                continue;
            } else if (quoted) {
                if (c == '"') quoted = false;
                if (c == '}') return Fail(AtLine(line_, "\"}\" with no \"{\" to close in a quoted value"));
            } else if (c == '"') {
                quoted = true;
            } else if (c == close) {
                ++pos_;
                return {};
            } else if (c == '}') {
                return Fail(AtLine(line_, "\"}\" with no \"{\" to close"));
            } else if (c == ',' && ++commas > kMaxBibtexFields) {
                return Fail(
                    AtLine(entry.line, "more than " + std::to_string(kMaxBibtexFields) + " fields in one entry"));
            }
        }
        return Fail(AtLine(entry.line, "entry not closed: a \"" + std::string(1, close) + "\" is missing"));
    }

    // A comment's body is one balanced text.
    Status CommentBody(char close) {
        const std::size_t comment_line = line_;
        std::size_t depth = 0;
        for (; pos_ < s_.size(); Advance()) {
            const char c = s_[pos_];
            if (c == '\0') return Fail(AtLine(line_, "NUL byte"));
            if (depth == 0 && c == close) {
                ++pos_;
                return {};
            }
            if (c == '{') ++depth;
            if (c == '}') {
                if (depth == 0) return Fail(AtLine(line_, "\"}\" with no \"{\" to close"));
                --depth;
            }
        }
        return Fail(AtLine(comment_line, "comment not closed"));
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

}  // namespace

Result<std::vector<ScannedEntry>> ScanBibtex(std::string_view text) { return Scanner(text).Entries(); }

}  // namespace tenvar::codec
