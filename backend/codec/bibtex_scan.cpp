/*
 * Walks a BibTeX text once from front to back, cutting it into entries and measuring what the
 * parser would build from each field before the parser sees any of it. One Scanner carries the
 * position, line, running total and macro lengths through the whole file. Entries looks for an
 * "@", Entry reads the type and opening delimiter, and Body or CommentBody goes on from there and
 * stops just past the closing delimiter. Macro lengths are looked up as the scan goes, so entries
 * must be taken in file order. The first error ends the scan and no entries are returned.
 */
#include "codec/bibtex_scan.hpp"

#include <optional>
#include <string>
#include <unordered_map>

#include "codec/text.hpp"

namespace tenvar::codec {

namespace {

// Form feed and vertical tab do not count, so between values Body refuses them.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// btparse's name characters: a run of them is an entry type, a field name, a
// macro name, or a number when it is all digits.
bool IsNameChar(char c) {
    // "@" is a name character here, so inside an entry it starts no new one: an entry left open
    // runs on through those after it and is reported at its own line.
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
            // Free text is not looked into for meaning, so an "@" anywhere in it must begin an
            // entry: "me@home" between entries fails for want of a delimiter.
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
    // Any byte that may be a line feed must be passed through here, or later errors name the wrong
    // line. The bare ++pos_ elsewhere steps over bytes already known to be something else.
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
        // Quotes, commas and names mean nothing in a comment, so it is only balanced, not
        // measured.
        Status body = EqualsIgnoreCase(entry.type, "comment") ? CommentBody(close) : Body(close, entry);
        if (!body) return Fail(std::move(body.error()));
        entry.text = s_.substr(start, pos_ - start);
        return entry;
    }

    // Up to and past the closing delimiter: values in braces or quotes,
    // fields counted by the commas between them, each field's text measured
    // as the parser would build it.
    Status Body(char close, ScannedEntry& entry) {
        const bool definition = EqualsIgnoreCase(entry.type, "string");
        std::size_t depth = 0;  // braces open inside a value
        bool quoted = false;
        std::size_t commas = 0;
        bool value_next = false;  // after "=" or "#"
        std::string_view name;    // the last name outside a value: a field's, or a macro's being defined
        std::optional<Field> field;
        for (; pos_ < s_.size(); Advance()) {
            const char c = s_[pos_];
            if (depth == 0 && !quoted && IsNameChar(c)) {
                // Stops on the word's last character, because the loop's Advance takes the final
                // step.
                const std::size_t begin = pos_;
                while (pos_ + 1 < s_.size() && IsNameChar(s_[pos_ + 1])) ++pos_;
                const std::string_view word = s_.substr(begin, pos_ + 1 - begin);
                // In "@article{key, title = jan # {x}}", "key" and then "title" land in name,
                // while "jan" follows "=" and is taken as a macro.
                if (!value_next) {
                    name = word;
                    continue;
                }
                const bool number = word.find_first_not_of("0123456789") == std::string_view::npos;
                if (!number) entry.macros.push_back(word);
                if (field) {
                    if (Status grown = Grow(*field, number ? word.size() : MacroLength(word)); !grown) return grown;
                }
                value_next = false;
                continue;
            }
            if (c == '\0') return Fail(AtLine(line_, "NUL byte"));
            // The opening delimiter is not counted but the closing one is, so {abc} measures 4:
            // the measure errs on the long side.
            if (field && (depth > 0 || quoted)) {
                if (Status grown = Grow(*field, 1); !grown) return grown;
            }
            if (depth == 0 && !quoted && !IsSpace(c)) {
                // The lexer stumbles on any other character between values
                // and reads on in a state that loses memory.
                if (!IsNameChar(c) && kPunctuation.find(c) == std::string_view::npos) {
                    return Fail(AtLine(line_, "unexpected character outside a value"));
                }
                // White space leaves this flag alone, so "= jan" still reads "jan" as a value.
                value_next = c == '=' || c == '#';
                // Parts start at 1, so 999 "#" signs pass and the 1000th is refused.
                if (c == '#' && field && ++field->parts > kMaxBibtexFieldParts) {
                    return Fail(AtLine(field->line, "more than " + std::to_string(kMaxBibtexFieldParts) +
                                                        " parts joined with \"#\" in one field"));
                }
                if (c == '=') {
                    ++entry.assignments;
                    // A missing comma leaves the earlier field open; it ends here, before its
                    // record is overwritten.
                    if (field) EndField(*field, definition);
                    field = Field{name, line_, 0, 1};
                }
                if ((c == ',' || c == close) && field) {
                    EndField(*field, definition);
                    field.reset();
                }
            }
            if (c == '{') {
                // The entry's own brace was passed before Body began, so only braces within values
                // count, those inside quotes included.
                if (++depth > kMaxBibtexBraceDepth) {
                    return Fail(
                        AtLine(line_, "braces nested more than " + std::to_string(kMaxBibtexBraceDepth) + " deep"));
                }
            } else if (c == '}' && depth > 0) {
                --depth;
            } else if (depth > 0) {
                // Within braces the rest is plain text: a quote, comma or closing parenthesis
                // there ends nothing.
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
                // Only an entry opened with "(" gets here; in the other kind this brace is the
                // closing delimiter.
                return Fail(AtLine(line_, "\"}\" with no \"{\" to close"));
            } else if (c == ',' && ++commas > kMaxBibtexFields) {
                // The comma after the key counts too, so a key and 64 fields fit when no comma
                // trails the last one.
                return Fail(
                    AtLine(entry.line, "more than " + std::to_string(kMaxBibtexFields) + " fields in one entry"));
            }
        }
        return Fail(AtLine(entry.line, "entry not closed: a \"" + std::string(1, close) + "\" is missing"));
    }

    // A field's value being measured.
    struct Field {
        std::string_view name;
        std::size_t line = 0;  // where its "=" stands
        std::size_t bytes = 0;
        std::size_t parts = 1;
    };

    // Adds to a field's text and to the file's, within their bounds.
    Status Grow(Field& field, std::size_t bytes) {
        // The sums cannot wrap: a macro's recorded length has itself passed the field bound, and
        // the scan ends at the first breach.
        field.bytes += bytes;
        expanded_ += bytes;
        if (field.bytes > kMaxBibtexFieldBytes) {
            return Fail(AtLine(field.line, "field too long: at most " + std::to_string(kMaxBibtexFieldBytes) +
                                               " bytes once @string macros are pasted in"));
        }
        if (expanded_ > kMaxBibtexExpandedBytes) {
            return Fail(AtLine(field.line, "fields too long: at most " + std::to_string(kMaxBibtexExpandedBytes) +
                                               " bytes in one file once @string macros are pasted in"));
        }
        return {};
    }

    // A definition's length is its macro's from now on.
    void EndField(const Field& field, bool definition) {
        if (!definition) return;
        std::size_t& length = macro_lengths_[Lowered(field.name)];
        // Keeping the longest definition means a shorter redefinition never lowers the estimate.
        // After a = "xxxx" (5 with its closing quote), b = a # a is recorded as 10, so growth
        // through nested macros is seen.
        if (field.bytes > length) length = field.bytes;
    }

    std::size_t MacroLength(std::string_view macro) const {
        auto found = macro_lengths_.find(Lowered(macro));
        // A macro not defined so far adds nothing to the field.
        return found != macro_lengths_.end() ? found->second : 0;
    }

    // Folds ASCII letters only, so "JAN" and "jan" share a length while bytes of other letters
    // stay as they are.
    static std::string Lowered(std::string_view name) {
        std::string lowered(name);
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lowered;
    }

    // A comment's body is one balanced text.
    Status CommentBody(char close) {
        const std::size_t comment_line = line_;
        std::size_t depth = 0;
        for (; pos_ < s_.size(); Advance()) {
            const char c = s_[pos_];
            if (c == '\0') return Fail(AtLine(line_, "NUL byte"));
            // In a comment opened with "(", a ")" inside braces does not close it.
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
    std::size_t expanded_ = 0;  // the file's fields so far, macros pasted in
    // The longest definition of each macro so far, by its name in lower case.
    std::unordered_map<std::string, std::size_t> macro_lengths_;
};

}  // namespace

// The entries hold views into the given text, so it must outlive them; the Scanner itself need
// not.
Result<std::vector<ScannedEntry>> ScanBibtex(std::string_view text) { return Scanner(text).Entries(); }

}  // namespace tenvar::codec
