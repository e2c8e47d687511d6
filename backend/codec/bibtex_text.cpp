#include "codec/bibtex_text.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tenvar::codec {

namespace {

// Accent commands with the precomposed letter they make on an ASCII base.
struct Composed {
    char accent;
    char base;
    char32_t code;
};

constexpr Composed kComposed[] = {
    {'\'', 'A', 0xC1},   {'\'', 'a', 0xE1},   {'\'', 'C', 0x106},  {'\'', 'c', 0x107},  {'\'', 'E', 0xC9},
    {'\'', 'e', 0xE9},   {'\'', 'G', 0x1F4},  {'\'', 'g', 0x1F5},  {'\'', 'I', 0xCD},   {'\'', 'i', 0xED},
    {'\'', 'K', 0x1E30}, {'\'', 'k', 0x1E31}, {'\'', 'L', 0x139},  {'\'', 'l', 0x13A},  {'\'', 'M', 0x1E3E},
    {'\'', 'm', 0x1E3F}, {'\'', 'N', 0x143},  {'\'', 'n', 0x144},  {'\'', 'O', 0xD3},   {'\'', 'o', 0xF3},
    {'\'', 'P', 0x1E54}, {'\'', 'p', 0x1E55}, {'\'', 'R', 0x154},  {'\'', 'r', 0x155},  {'\'', 'S', 0x15A},
    {'\'', 's', 0x15B},  {'\'', 'U', 0xDA},   {'\'', 'u', 0xFA},   {'\'', 'W', 0x1E82}, {'\'', 'w', 0x1E83},
    {'\'', 'Y', 0xDD},   {'\'', 'y', 0xFD},   {'\'', 'Z', 0x179},  {'\'', 'z', 0x17A},  {'`', 'A', 0xC0},
    {'`', 'a', 0xE0},    {'`', 'E', 0xC8},    {'`', 'e', 0xE8},    {'`', 'I', 0xCC},    {'`', 'i', 0xEC},
    {'`', 'N', 0x1F8},   {'`', 'n', 0x1F9},   {'`', 'O', 0xD2},    {'`', 'o', 0xF2},    {'`', 'U', 0xD9},
    {'`', 'u', 0xF9},    {'`', 'W', 0x1E80},  {'`', 'w', 0x1E81},  {'`', 'Y', 0x1EF2},  {'`', 'y', 0x1EF3},
    {'^', 'A', 0xC2},    {'^', 'a', 0xE2},    {'^', 'C', 0x108},   {'^', 'c', 0x109},   {'^', 'E', 0xCA},
    {'^', 'e', 0xEA},    {'^', 'G', 0x11C},   {'^', 'g', 0x11D},   {'^', 'H', 0x124},   {'^', 'h', 0x125},
    {'^', 'I', 0xCE},    {'^', 'i', 0xEE},    {'^', 'J', 0x134},   {'^', 'j', 0x135},   {'^', 'O', 0xD4},
    {'^', 'o', 0xF4},    {'^', 'S', 0x15C},   {'^', 's', 0x15D},   {'^', 'U', 0xDB},    {'^', 'u', 0xFB},
    {'^', 'W', 0x174},   {'^', 'w', 0x175},   {'^', 'Y', 0x176},   {'^', 'y', 0x177},   {'^', 'Z', 0x1E90},
    {'^', 'z', 0x1E91},  {'\"', 'A', 0xC4},   {'\"', 'a', 0xE4},   {'\"', 'E', 0xCB},   {'\"', 'e', 0xEB},
    {'\"', 'H', 0x1E26}, {'\"', 'h', 0x1E27}, {'\"', 'I', 0xCF},   {'\"', 'i', 0xEF},   {'\"', 'O', 0xD6},
    {'\"', 'o', 0xF6},   {'\"', 't', 0x1E97}, {'\"', 'U', 0xDC},   {'\"', 'u', 0xFC},   {'\"', 'W', 0x1E84},
    {'\"', 'w', 0x1E85}, {'\"', 'X', 0x1E8C}, {'\"', 'x', 0x1E8D}, {'\"', 'Y', 0x178},  {'\"', 'y', 0xFF},
    {'~', 'A', 0xC3},    {'~', 'a', 0xE3},    {'~', 'E', 0x1EBC},  {'~', 'e', 0x1EBD},  {'~', 'I', 0x128},
    {'~', 'i', 0x129},   {'~', 'N', 0xD1},    {'~', 'n', 0xF1},    {'~', 'O', 0xD5},    {'~', 'o', 0xF5},
    {'~', 'U', 0x168},   {'~', 'u', 0x169},   {'~', 'V', 0x1E7C},  {'~', 'v', 0x1E7D},  {'~', 'Y', 0x1EF8},
    {'~', 'y', 0x1EF9},  {'=', 'A', 0x100},   {'=', 'a', 0x101},   {'=', 'E', 0x112},   {'=', 'e', 0x113},
    {'=', 'G', 0x1E20},  {'=', 'g', 0x1E21},  {'=', 'I', 0x12A},   {'=', 'i', 0x12B},   {'=', 'O', 0x14C},
    {'=', 'o', 0x14D},   {'=', 'U', 0x16A},   {'=', 'u', 0x16B},   {'=', 'Y', 0x232},   {'=', 'y', 0x233},
    {'.', 'A', 0x226},   {'.', 'a', 0x227},   {'.', 'B', 0x1E02},  {'.', 'b', 0x1E03},  {'.', 'C', 0x10A},
    {'.', 'c', 0x10B},   {'.', 'D', 0x1E0A},  {'.', 'd', 0x1E0B},  {'.', 'E', 0x116},   {'.', 'e', 0x117},
    {'.', 'F', 0x1E1E},  {'.', 'f', 0x1E1F},  {'.', 'G', 0x120},   {'.', 'g', 0x121},   {'.', 'H', 0x1E22},
    {'.', 'h', 0x1E23},  {'.', 'I', 0x130},   {'.', 'M', 0x1E40},  {'.', 'm', 0x1E41},  {'.', 'N', 0x1E44},
    {'.', 'n', 0x1E45},  {'.', 'O', 0x22E},   {'.', 'o', 0x22F},   {'.', 'P', 0x1E56},  {'.', 'p', 0x1E57},
    {'.', 'R', 0x1E58},  {'.', 'r', 0x1E59},  {'.', 'S', 0x1E60},  {'.', 's', 0x1E61},  {'.', 'T', 0x1E6A},
    {'.', 't', 0x1E6B},  {'.', 'W', 0x1E86},  {'.', 'w', 0x1E87},  {'.', 'X', 0x1E8A},  {'.', 'x', 0x1E8B},
    {'.', 'Y', 0x1E8E},  {'.', 'y', 0x1E8F},  {'.', 'Z', 0x17B},   {'.', 'z', 0x17C},   {'u', 'A', 0x102},
    {'u', 'a', 0x103},   {'u', 'E', 0x114},   {'u', 'e', 0x115},   {'u', 'G', 0x11E},   {'u', 'g', 0x11F},
    {'u', 'I', 0x12C},   {'u', 'i', 0x12D},   {'u', 'O', 0x14E},   {'u', 'o', 0x14F},   {'u', 'U', 0x16C},
    {'u', 'u', 0x16D},   {'v', 'A', 0x1CD},   {'v', 'a', 0x1CE},   {'v', 'C', 0x10C},   {'v', 'c', 0x10D},
    {'v', 'D', 0x10E},   {'v', 'd', 0x10F},   {'v', 'E', 0x11A},   {'v', 'e', 0x11B},   {'v', 'G', 0x1E6},
    {'v', 'g', 0x1E7},   {'v', 'H', 0x21E},   {'v', 'h', 0x21F},   {'v', 'I', 0x1CF},   {'v', 'i', 0x1D0},
    {'v', 'j', 0x1F0},   {'v', 'K', 0x1E8},   {'v', 'k', 0x1E9},   {'v', 'L', 0x13D},   {'v', 'l', 0x13E},
    {'v', 'N', 0x147},   {'v', 'n', 0x148},   {'v', 'O', 0x1D1},   {'v', 'o', 0x1D2},   {'v', 'R', 0x158},
    {'v', 'r', 0x159},   {'v', 'S', 0x160},   {'v', 's', 0x161},   {'v', 'T', 0x164},   {'v', 't', 0x165},
    {'v', 'U', 0x1D3},   {'v', 'u', 0x1D4},   {'v', 'Z', 0x17D},   {'v', 'z', 0x17E},   {'H', 'O', 0x150},
    {'H', 'o', 0x151},   {'H', 'U', 0x170},   {'H', 'u', 0x171},   {'c', 'C', 0xC7},    {'c', 'c', 0xE7},
    {'c', 'D', 0x1E10},  {'c', 'd', 0x1E11},  {'c', 'E', 0x228},   {'c', 'e', 0x229},   {'c', 'G', 0x122},
    {'c', 'g', 0x123},   {'c', 'H', 0x1E28},  {'c', 'h', 0x1E29},  {'c', 'K', 0x136},   {'c', 'k', 0x137},
    {'c', 'L', 0x13B},   {'c', 'l', 0x13C},   {'c', 'N', 0x145},   {'c', 'n', 0x146},   {'c', 'R', 0x156},
    {'c', 'r', 0x157},   {'c', 'S', 0x15E},   {'c', 's', 0x15F},   {'c', 'T', 0x162},   {'c', 't', 0x163},
    {'k', 'A', 0x104},   {'k', 'a', 0x105},   {'k', 'E', 0x118},   {'k', 'e', 0x119},   {'k', 'I', 0x12E},
    {'k', 'i', 0x12F},   {'k', 'O', 0x1EA},   {'k', 'o', 0x1EB},   {'k', 'U', 0x172},   {'k', 'u', 0x173},
    {'r', 'A', 0xC5},    {'r', 'a', 0xE5},    {'r', 'U', 0x16E},   {'r', 'u', 0x16F},   {'r', 'w', 0x1E98},
    {'r', 'y', 0x1E99},
};

// An accent command and the Unicode combining mark it stands for, for bases
// without a precomposed letter.
struct Accent {
    char command;
    char32_t mark;
};

constexpr Accent kAccents[] = {
    {'\'', 0x301}, {'`', 0x300}, {'^', 0x302}, {'"', 0x308}, {'~', 0x303}, {'=', 0x304}, {'.', 0x307}, {'u', 0x306},
    {'v', 0x30C},  {'H', 0x30B}, {'c', 0x327}, {'k', 0x328}, {'r', 0x30A}, {'d', 0x323}, {'b', 0x331},
};

// Control words that name one character.
struct Symbol {
    std::string_view word;
    std::string_view text;
};

constexpr Symbol kSymbols[] = {
    {"textbackslash", "\\"},  {"textbraceleft", "{"}, {"textbraceright", "}"}, {"textasciitilde", "~"},
    {"textasciicircum", "^"}, {"ss", "\xC3\x9F"},     {"ae", "\xC3\xA6"},      {"AE", "\xC3\x86"},
    {"oe", "\xC5\x93"},       {"OE", "\xC5\x92"},     {"o", "\xC3\xB8"},       {"O", "\xC3\x98"},
    {"aa", "\xC3\xA5"},       {"AA", "\xC3\x85"},     {"l", "\xC5\x82"},       {"L", "\xC5\x81"},
    {"i", "\xC4\xB1"},        {"j", "\xC8\xB7"},
};

// The characters TeX reads as commands or parameters, with the escape that
// prints each as itself. Braces are told apart below.
std::optional<std::string_view> EscapeOf(char c) {
    switch (c) {
        case '\\':
            return "\\textbackslash{}";
        case '%':
            return "\\%";
        case '&':
            return "\\&";
        case '#':
            return "\\#";
        case '$':
            return "\\$";
        case '_':
            return "\\_";
        case '~':
            return "\\textasciitilde{}";
        case '^':
            return "\\textasciicircum{}";
        case '\n':
            // TeX's line break. The lexer turns a line break inside a value
            // into a space, so a literal one would not come back.
            return "\\\\";
        default:
            return std::nullopt;
    }
}

// Braces that pair up in order can be written \{ and \}: a brace-delimited
// value only has to balance, and each escape counts as one brace. Any other
// text has them as \textbraceleft{} and \textbraceright{}, which never
// unbalance the value.
bool BracesPair(std::string_view text) {
    long depth = 0;
    for (char c : text) {
        if (c == '{') ++depth;
        if (c == '}' && --depth < 0) return false;
    }
    return depth == 0;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The bytes of the UTF-8 sequence that starts at `at` (1 for a stray byte).
std::size_t SequenceLength(std::string_view s, std::size_t at) {
    const auto lead = static_cast<unsigned char>(s[at]);
    const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    for (std::size_t k = 1; k < n; ++k) {
        if (at + k >= s.size() || (static_cast<unsigned char>(s[at + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

// Appends `base` with the accent on its first character: a precomposed
// letter where there is one, else the character and the combining mark; an
// accent on nothing is its own character (if it is not a letter).
void Compose(std::string& out, const Accent& accent, std::string_view base) {
    if (base.empty()) {
        if (!IsLetter(accent.command)) out += accent.command;
        return;
    }
    for (const Composed& c : kComposed) {
        if (c.accent == accent.command && c.base == base[0]) {
            AppendUtf8(out, c.code);
            out += base.substr(1);
            return;
        }
    }
    const std::size_t n = SequenceLength(base, 0);
    out += base.substr(0, n);
    AppendUtf8(out, accent.mark);
    out += base.substr(n);
}

// Where each brace of `s` that opens a group closes, counting every brace
// character (escaped ones too), in one pass; kNever for one that stays open.
class BraceMatches {
  public:
    static constexpr std::size_t kNever = std::string_view::npos;

    explicit BraceMatches(std::string_view s) {
        std::vector<std::size_t> open;  // indices into opens_ of the braces still open
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '{') {
                open.push_back(opens_.size());
                opens_.push_back(i);
                closes_.push_back(kNever);
            } else if (s[i] == '}' && !open.empty()) {
                closes_[open.back()] = i;
                open.pop_back();
            }
        }
    }

    // Where the brace at `at` closes. The reader asks in the order it meets
    // the braces, so a cursor finds each one without a search.
    std::size_t ClosingOf(std::size_t at) {
        while (next_ < opens_.size() && opens_[next_] < at) ++next_;
        if (next_ < opens_.size() && opens_[next_] == at) return closes_[next_];
        return kNever;
    }

  private:
    std::vector<std::size_t> opens_;
    std::vector<std::size_t> closes_;
    std::size_t next_ = 0;
};

// Reads a value from left to right in one pass, without recursion, however
// deeply its groups nest. An accent on a braced group applies to the text the
// group reads as (its base): the base's first letter is replaced by a
// precomposed one, or a combining mark goes right after its first character.
// Rather than rebuilding the base at each level (quadratic for nested
// accents), those edits are noted by their place in the text read so far and
// applied once at the end; a mark of an outer accent goes before the marks of
// the inner ones at the same place, as it would have in a rebuilt base.
class TexReader {
  public:
    explicit TexReader(std::string_view s) : s_(s), limit_(s.size()), braces_(s) {}

    std::string Read() {
        out_.reserve(s_.size());
        for (;;) {
            if (i_ < limit_) {
                Step();
            } else if (!groups_.empty()) {
                CloseGroup();
            } else {
                break;
            }
        }
        return Edited();
    }

  private:
    // An accented group being read: its text starts at `base` in out_, and
    // the text around it ends at `outer_limit`.
    struct Group {
        Accent accent;
        std::size_t base;
        std::size_t outer_limit;
    };

    // The value as far as the innermost open group reaches.
    std::string_view View() const { return s_.substr(0, limit_); }

    void Step() {
        const char c = s_[i_];
        if (c == '\\') {
            Command();
        } else if (c == '{' || c == '}') {
            ++i_;  // grouping only
        } else if (c == '~') {
            out_ += ' ';  // a tie: a space that doesn't break
            ++i_;
        } else {
            out_ += c;
            ++i_;
        }
    }

    void Command() {
        const std::string_view s = View();
        ++i_;  // the backslash
        if (i_ >= s.size()) {
            out_ += '\\';
            return;
        }
        const char c = s[i_];
        if (c == '\\') {
            out_ += '\n';
            ++i_;
            return;
        }
        if (!IsLetter(c)) {
            ++i_;
            for (const Accent& a : kAccents) {
                if (a.command == c) return Accented(a, false);
            }
            if (c == '-') return;  // a hyphenation hint
            out_ += c;             // \{ \} \% \& \# \$ \_ and the control space
            return;
        }
        const std::size_t begin = i_;
        while (i_ < s.size() && IsLetter(s[i_])) ++i_;
        const std::string_view word = s.substr(begin, i_ - begin);
        if (word.size() == 1) {
            for (const Accent& a : kAccents) {
                if (a.command == word[0]) return Accented(a, true);
            }
        }
        if (word == "char") return Char(word);
        for (const Symbol& symbol : kSymbols) {
            if (symbol.word == word) {
                out_ += symbol.text;
                EndOfWord();
                return;
            }
        }
        // A formatting command whose argument is the text (\emph{x}): the
        // braces go as grouping, the argument stays.
        if (i_ < s.size() && s[i_] == '{') return;
        out_ += '\\';
        out_ += word;
    }

    // After a control word: an empty group or the spaces that end it.
    void EndOfWord() {
        const std::string_view s = View();
        if (s.substr(i_, 2) == "{}") {
            i_ += 2;
            return;
        }
        while (i_ < s.size() && s[i_] == ' ') ++i_;
    }

    // \charN: the character with that decimal code.
    void Char(std::string_view word) {
        const std::string_view s = View();
        const std::size_t begin = i_;
        uint32_t code = 0;
        while (i_ < s.size() && s[i_] >= '0' && s[i_] <= '9' && code <= 0x10FFFF) {
            code = code * 10 + static_cast<uint32_t>(s[i_] - '0');
            ++i_;
        }
        const bool valid = i_ > begin && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            i_ = begin;
            out_ += '\\';
            out_ += word;
            return;
        }
        AppendUtf8(out_, code);
        EndOfWord();
    }

    // An accent on the next character, a braced group or a dotless \i or \j.
    // A group is read on as part of the value, up to its closing brace (or
    // the end of the text around it), and the accent applied when it closes.
    void Accented(const Accent& accent, bool word_command) {
        const std::string_view s = View();
        if (word_command) {
            while (i_ < s.size() && s[i_] == ' ') ++i_;
        }
        std::string base;
        if (i_ < s.size() && s[i_] == '{') {
            const std::size_t closing = braces_.ClosingOf(i_);
            groups_.push_back({accent, out_.size(), limit_});
            limit_ = closing < limit_ ? closing : limit_;
            ++i_;
            return;
        }
        if (s.substr(i_, 2) == "\\i" || s.substr(i_, 2) == "\\j") {
            base = s.substr(i_ + 1, 1);
            i_ += 2;
            EndOfWord();
        } else if (i_ < s.size() && s[i_] != '\\' && s[i_] != '}') {
            const std::size_t n = SequenceLength(s, i_);
            base = s.substr(i_, n);
            i_ += n;
        }
        Compose(out_, accent, base);
    }

    void CloseGroup() {
        const Group group = groups_.back();
        groups_.pop_back();
        if (i_ < group.outer_limit) ++i_;  // the closing brace
        limit_ = group.outer_limit;
        ComposeAt(group.accent, group.base);
    }

    // Compose (below) on the base that starts at `base` in out_ and runs to
    // its end, as the edits noted so far make it read.
    void ComposeAt(const Accent& accent, std::size_t base) {
        if (base == out_.size()) {
            if (!IsLetter(accent.command)) out_ += accent.command;
            return;
        }
        std::size_t mark_at = base + 1;
        if (!replaced_.contains(base)) {
            // Marks are only ever noted after a first character, so the
            // base's first byte is still the one read.
            for (const Composed& c : kComposed) {
                if (c.accent == accent.command && c.base == out_[base]) {
                    replaced_[base] = c.code;
                    return;
                }
            }
            mark_at = base + EditedSequenceLength(base);
        }
        // A replaced letter is one whole character: the mark goes after it.
        marks_[mark_at].push_back(accent.mark);
    }

    // SequenceLength of the base at `base` as edited: a mark noted inside the
    // sequence ends it, as its lead byte would.
    std::size_t EditedSequenceLength(std::size_t base) const {
        const auto lead = static_cast<unsigned char>(out_[base]);
        const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        for (std::size_t k = 1; k < n; ++k) {
            const std::size_t at = base + k;
            if (at >= out_.size() || marks_.contains(at) || (static_cast<unsigned char>(out_[at]) & 0xC0) != 0x80) {
                return 1;
            }
        }
        return n;
    }

    // out_ with the noted edits applied.
    std::string Edited() const {
        if (replaced_.empty() && marks_.empty()) return out_;
        std::vector<std::size_t> places;
        places.reserve(replaced_.size() + marks_.size());
        for (const auto& [at, code] : replaced_) places.push_back(at);
        for (const auto& [at, marks] : marks_) places.push_back(at);
        std::sort(places.begin(), places.end());
        places.erase(std::unique(places.begin(), places.end()), places.end());
        std::string text;
        text.reserve(out_.size() + 3 * (replaced_.size() + marks_.size()));
        std::size_t from = 0;
        for (std::size_t at : places) {
            text.append(out_, from, at - from);
            from = at;
            if (auto marks = marks_.find(at); marks != marks_.end()) {
                // Noted innermost first; the outer accents' marks come first.
                for (auto mark = marks->second.rbegin(); mark != marks->second.rend(); ++mark) AppendUtf8(text, *mark);
            }
            if (auto code = replaced_.find(at); code != replaced_.end()) {
                AppendUtf8(text, code->second);
                from = at + 1;
            }
        }
        text.append(out_, from);
        return text;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::size_t limit_;  // where the innermost open group ends
    BraceMatches braces_;
    std::vector<Group> groups_;
    std::string out_;  // what has been read, before the edits below
    // A base's first letter replaced by its precomposed form, by its place in out_.
    std::unordered_map<std::size_t, char32_t> replaced_;
    // Combining marks to go before the byte at a place in out_ (or at its end), innermost accent first.
    std::unordered_map<std::size_t, std::vector<char32_t>> marks_;
};

// btparse's lexer cuts a value's text at braces, double quotes and
// parentheses, and turns a piece that is a single white-space character
// into a space. A tab is kept from standing alone between two such cuts:
// where what is written before it ends in one (or the text starts) and what
// is written after it starts with one (or the text ends), it is written as
// \char9{}.
bool EndsInCut(char c) {
    const bool char_escape = c != '\t' && c != '\n' && IsControl(static_cast<unsigned char>(c));
    return c == '{' || c == '}' || c == '\\' || c == '~' || c == '^' || c == '"' || c == '(' || c == ')' || char_escape;
}

bool StartsWithCut(char c) { return c == '"' || c == '(' || c == ')'; }

bool TabWouldFold(std::string_view text, std::size_t at) {
    if (text[at] != '\t') return false;
    const bool cut_before = at == 0 || EndsInCut(text[at - 1]);
    const bool cut_after = at + 1 == text.size() || StartsWithCut(text[at + 1]);
    return cut_before && cut_after;
}

}  // namespace

void AppendTexEscaped(std::string& out, std::string_view text) {
    const bool pair = BracesPair(text);
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '{') {
            out += pair ? "\\{" : "\\textbraceleft{}";
        } else if (c == '}') {
            out += pair ? "\\}" : "\\textbraceright{}";
        } else if (std::optional<std::string_view> escape = EscapeOf(c)) {
            out += *escape;
        } else if ((c != '\t' && IsControl(static_cast<unsigned char>(c))) || TabWouldFold(text, at)) {
            // The lexer drops a carriage return and may take other control
            // characters for junk; TeX's \char gives each back.
            out += "\\char";
            out += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += "{}";
        } else {
            out += c;
        }
    }
}

void AppendVerbatimLink(std::string& out, std::string_view link) {
    constexpr char kHex[] = "0123456789ABCDEF";
    const bool pair = BracesPair(link);
    for (char c : link) {
        const auto byte = static_cast<unsigned char>(c);
        if ((!pair && (c == '{' || c == '}')) || IsControl(byte)) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
}

std::string TexToText(std::string_view value) { return TexReader(value).Read(); }

}  // namespace tenvar::codec
