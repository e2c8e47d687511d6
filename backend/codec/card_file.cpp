#include "codec/card_file.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "codec/text.hpp"

namespace tenvar::codec {

namespace {

// A "#guid column:" or "#deck column:" past this names no column a card file has.
constexpr std::size_t kMaxColumnIndex = 1000;
// #columns names at most as many columns as a column number can reach, each
// with a short name; a longer line is no header an app writes.
constexpr std::size_t kMaxColumns = kMaxColumnIndex;
constexpr std::size_t kMaxColumnsBytes = 16 << 10;

// A card's guid in our files: the prefix and the card's id.
constexpr std::string_view kGuidPrefix = "tenvar-card-";

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Importers read these files as CSV with the separator given: a field that
// holds the separator, a line break or a double quote only survives inside
// double quotes, with its own quotes doubled. A field that begins with '#'
// is quoted too, or a line beginning with it would read as a comment or a
// header line.
bool NeedsQuotes(std::string_view field) {
    if (field.empty()) return false;
    if (field.front() == '#') return true;
    return field.find_first_of("\t\n\r\"") != std::string_view::npos;
}

void AppendField(std::string& out, std::string_view field) {
    if (!NeedsQuotes(field)) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

Error LineError(std::size_t line, std::string_view what) {
    return Error::Invalid("line " + std::to_string(line) + ": " + std::string(what));
}

// The line of the first byte that is not UTF-8 text (or is NUL, which no
// text column can hold); none when all of it is.
std::optional<std::pair<std::size_t, std::string_view>> FindBadByte(std::string_view text) {
    std::size_t line = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') ++line;
        if (c == 0) return std::make_pair(line, std::string_view("NUL byte in the text"));
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        uint32_t code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return std::make_pair(line, std::string_view("not UTF-8 text"));
        }
        if (i + extra >= text.size()) {
            return std::make_pair(line, std::string_view("not UTF-8 text"));
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return std::make_pair(line, std::string_view("not UTF-8 text"));
            code = (code << 6) | (cc & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
        constexpr std::array<uint32_t, 4> kLeast = {0, 0x80, 0x800, 0x10000};
        if (code < kLeast[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            return std::make_pair(line, std::string_view("not UTF-8 text"));
        }
        i += extra + 1;
    }
    return std::nullopt;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

std::optional<char> SeparatorNamed(std::string_view value) {
    struct Named {
        std::string_view name;
        char separator;
    };
    constexpr Named kSeparators[] = {{"tab", '\t'},      {"\t", '\t'}, {"comma", ','}, {",", ','},
                                     {"semicolon", ';'}, {";", ';'},   {"pipe", '|'},  {"|", '|'},
                                     {"space", ' '},     {" ", ' '},   {"colon", ':'}, {":", ':'}};
    // The tab and the space are separators of their own: trimming would lose them.
    if (value == "\t" || value == " ") return value.front();
    const std::string name = Lower(Trim(value));
    for (const Named& n : kSeparators) {
        if (n.name == name) return n.separator;
    }
    return std::nullopt;
}

std::optional<std::size_t> ColumnIndex(std::string_view value) {
    value = Trim(value);
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n == 0 || n > kMaxColumnIndex) {
        return std::nullopt;
    }
    return n;
}

// Where each part of a card sits in a line, 1-based; 0: not in the file.
struct Layout {
    char separator = '\t';
    bool html = false;
    std::size_t guid = 0;
    std::size_t deck = 0;
    std::size_t front = 0;
    std::size_t back = 0;
    std::size_t width = 0;  // fields a line may have
};

struct Headers {
    Layout layout;
    std::optional<std::string> columns;  // split once the separator is known
    std::size_t columns_line = 0;
};

// Applies one "#key:value" line at the top of the file; other header keys
// flashcard apps know (notetype, deck, tags...) say nothing about a card's
// text and are passed over.
Status ApplyHeader(Headers& h, std::string_view key, std::string_view value, std::size_t line) {
    const std::string k = Lower(Trim(key));
    if (k == "separator") {
        std::optional<char> sep = SeparatorNamed(value);
        if (!sep) return Fail(LineError(line, "unknown separator \"" + std::string(Trim(value)) + "\""));
        h.layout.separator = *sep;
    } else if (k == "html") {
        const std::string v = Lower(Trim(value));
        if (v != "true" && v != "false") return Fail(LineError(line, "#html must be true or false"));
        h.layout.html = v == "true";
    } else if (k == "columns") {
        if (value.size() > kMaxColumnsBytes) {
            return Fail(LineError(line, "#columns is longer than " + std::to_string(kMaxColumnsBytes) + " bytes"));
        }
        h.columns = std::string(value);
        h.columns_line = line;
    } else if (k == "guid column" || k == "deck column") {
        std::optional<std::size_t> at = ColumnIndex(value);
        if (!at) return Fail(LineError(line, "#" + k + " must be a column number from 1"));
        (k == "guid column" ? h.layout.guid : h.layout.deck) = *at;
    }
    return {};
}

std::vector<std::string> SplitColumns(std::string_view text, char separator) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        names.push_back(Lower(Trim(text.substr(start, at == std::string_view::npos ? at : at - start))));
        if (at == std::string_view::npos) return names;
        start = at + 1;
    }
}

// Settles where front, back and guid are: by name from #columns, else front,
// back and guid in the columns the guid and deck headers leave free.
Status ResolveLayout(Headers& h) {
    Layout& l = h.layout;
    if (h.columns) {
        if (static_cast<std::size_t>(std::count(h.columns->begin(), h.columns->end(), l.separator)) >= kMaxColumns) {
            return Fail(
                LineError(h.columns_line, "#columns names more than " + std::to_string(kMaxColumns) + " columns"));
        }
        std::vector<std::string> names = SplitColumns(*h.columns, l.separator);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& n = names[i];
            const std::size_t at = i + 1;
            if ((n == "front" || n == "question") && l.front == 0) l.front = at;
            if ((n == "back" || n == "answer") && l.back == 0) l.back = at;
            if (n == "guid" && l.guid == 0) l.guid = at;
            if (n == "deck" && l.deck == 0) l.deck = at;
        }
        if (l.front == 0) return Fail(LineError(h.columns_line, "#columns names no front column"));
        if (l.back == 0) return Fail(LineError(h.columns_line, "#columns names no back column"));
        l.width = std::max({names.size(), l.guid, l.deck});
        return {};
    }
    const bool implicit_guid = l.guid == 0;
    std::size_t at = 1;
    auto next_free = [&] {
        while (at == l.guid || at == l.deck) ++at;
        return at++;
    };
    l.front = next_free();
    l.back = next_free();
    if (implicit_guid) l.guid = next_free();
    l.width = std::max({l.front, l.back, l.guid, l.deck});
    return {};
}

// The few pieces of HTML a card's text holds when the file says #html:true:
// line breaks and the escaped characters; other markup stays as written.
std::string HtmlToText(std::string_view html) {
    struct Piece {
        std::string_view from;
        std::string_view to;
    };
    constexpr Piece kPieces[] = {{"<br>", "\n"},   {"<br/>", "\n"}, {"<br />", "\n"}, {"&lt;", "<"}, {"&gt;", ">"},
                                 {"&quot;", "\""}, {"&#39;", "'"},  {"&nbsp;", " "},  {"&amp;", "&"}};
    std::string out;
    out.reserve(html.size());
    for (std::size_t i = 0; i < html.size();) {
        bool replaced = false;
        if (html[i] == '<' || html[i] == '&') {
            for (const Piece& p : kPieces) {
                if (html.size() - i >= p.from.size() && EqualsIgnoreCase(html.substr(i, p.from.size()), p.from)) {
                    out.append(p.to);
                    i += p.from.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out.push_back(html[i++]);
    }
    return out;
}

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    Result<std::vector<ReadCard>> Read() {
        if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) pos_ = kByteOrderMark.size();
        if (auto bad = FindBadByte(text_.substr(pos_))) return Fail(LineError(bad->first, bad->second));
        Headers headers;
        if (Status read = ReadHeaders(headers); !read) return Fail(read.error());
        if (Status resolved = ResolveLayout(headers); !resolved) return Fail(resolved.error());
        layout_ = headers.layout;

        std::vector<ReadCard> cards;
        while (pos_ < text_.size()) {
            if (SkipBlankOrComment()) continue;
            const std::size_t first_line = line_;
            if (cards.size() == kMaxCardsPerFile) {
                return Fail(LineError(
                    first_line, "at most " + std::to_string(kMaxCardsPerFile) + " cards can be imported at once"));
            }
            Result<Record> record = ReadRecord(first_line);
            if (!record) return Fail(std::move(record.error()));
            Result<ReadCard> card = ToCard(std::move(*record), first_line);
            if (!card) return Fail(std::move(card.error()));
            if (Status unique = NoteGuid(card->card.guid, first_line); !unique) return Fail(std::move(unique.error()));
            cards.push_back(std::move(*card));
        }
        return cards;
    }

  private:
    // The rest of the current line without its line break; moves past it.
    std::string_view TakeLine() {
        std::size_t end = text_.find('\n', pos_);
        std::string_view line = text_.substr(pos_, end == std::string_view::npos ? end : end - pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
        ++line_;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

    Status ReadHeaders(Headers& headers) {
        while (pos_ < text_.size() && text_[pos_] == '#') {
            const std::size_t at = line_;
            std::string_view line = TakeLine().substr(1);
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;  // a comment
            if (Status applied = ApplyHeader(headers, line.substr(0, colon), line.substr(colon + 1), at); !applied) {
                return applied;
            }
        }
        return {};
    }

    // A blank line, or a line that begins with '#' (a comment): skipped.
    bool SkipBlankOrComment() {
        std::size_t end = text_.find('\n', pos_);
        std::string_view line = text_.substr(pos_, end == std::string_view::npos ? end : end - pos_);
        if (line != "\r" && !line.empty() && line.front() != '#') return false;
        TakeLine();
        return true;
    }

    // A record's fields as far as a card can use them, and how many it had.
    struct Record {
        std::vector<std::string> fields;
        std::size_t count = 0;
    };

    // One record's fields: quoted fields may span lines. Fields past the
    // first one too many are counted, not kept: a line of a million
    // separators costs no more than a line of the widest layout.
    Result<Record> ReadRecord(std::size_t first_line) {
        Record record;
        for (;;) {
            const bool keep = record.fields.size() <= layout_.width;
            if (!keep && (pos_ >= text_.size() || text_[pos_] != '"')) {
                if (CountUnquoted(record)) return record;
                continue;  // at a quoted field
            }
            std::string field;
            if (pos_ < text_.size() && text_[pos_] == '"') {
                ++pos_;
                for (;;) {
                    std::size_t quote = text_.find('"', pos_);
                    if (quote == std::string_view::npos) {
                        return Fail(LineError(first_line, "a quoted field has no closing quote"));
                    }
                    std::string_view piece = text_.substr(pos_, quote - pos_);
                    line_ += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
                    if (keep) field.append(piece);
                    pos_ = quote + 1;
                    if (pos_ < text_.size() && text_[pos_] == '"') {
                        if (keep) field.push_back('"');
                        ++pos_;
                        continue;
                    }
                    break;
                }
                if (pos_ < text_.size() && text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
                    ++pos_;
                }
                if (pos_ < text_.size() && text_[pos_] != layout_.separator && text_[pos_] != '\n') {
                    return Fail(LineError(line_, "text after the closing quote of a field"));
                }
            } else {
                std::size_t end = pos_;
                while (end < text_.size() && text_[end] != layout_.separator && text_[end] != '\n') ++end;
                std::string_view piece = text_.substr(pos_, end - pos_);
                if ((end == text_.size() || text_[end] == '\n') && !piece.empty() && piece.back() == '\r') {
                    piece.remove_suffix(1);
                }
                if (keep) field.assign(piece);
                pos_ = end;
            }
            ++record.count;
            if (keep) record.fields.push_back(std::move(field));
            if (pos_ >= text_.size()) return record;
            if (text_[pos_] == '\n') {
                ++pos_;
                ++line_;
                return record;
            }
            ++pos_;  // the separator
        }
    }

    // Counts the record's fields from here without keeping them, in one pass
    // over the bytes; stops at a field that opens with a quote (which may
    // hold separators and line breaks), to be read as usual. True when the
    // record ended.
    bool CountUnquoted(Record& record) {
        const char* bytes = text_.data();
        const std::size_t size = text_.size();
        const char separator = layout_.separator;
        std::size_t at = pos_;
        for (;;) {
            if (at < size && bytes[at] == '"') {
                pos_ = at;
                return false;
            }
            while (at < size && bytes[at] != separator && bytes[at] != '\n') ++at;
            ++record.count;
            if (at >= size) {
                pos_ = at;
                return true;
            }
            if (bytes[at] == '\n') {
                pos_ = at + 1;
                ++line_;
                return true;
            }
            ++at;  // the separator
        }
    }

    Result<ReadCard> ToCard(Record record, std::size_t line) const {
        const Layout& l = layout_;
        if (record.count > l.width) {
            return Fail(LineError(line, "too many fields (" + std::to_string(record.count) + ", at most " +
                                            std::to_string(l.width) + ")"));
        }
        std::vector<std::string>& fields = record.fields;
        if (fields.size() < l.front) return Fail(LineError(line, "missing front"));
        if (fields.size() < l.back) return Fail(LineError(line, "missing back"));
        auto take = [&](std::size_t at) { return at == 0 || at > fields.size() ? std::string() : fields[at - 1]; };
        ReadCard card;
        card.line = line;
        card.card.guid = std::string(Trim(take(l.guid)));
        card.card.deck = take(l.deck);
        card.card.front = take(l.front);
        card.card.back = take(l.back);
        if (l.html) {
            card.card.front = HtmlToText(card.card.front);
            card.card.back = HtmlToText(card.card.back);
        }
        if (card.card.guid.size() > kMaxGuidBytes) {
            return Fail(LineError(line, "a guid longer than " + std::to_string(kMaxGuidBytes) + " bytes"));
        }
        return card;
    }

    // A guid names one card: a second line with it would silently undo the
    // first, so the file is refused instead.
    Status NoteGuid(const std::string& guid, std::size_t line) {
        if (guid.empty()) return {};
        auto [seen, added] = guid_lines_.emplace(guid, line);
        if (added) return {};
        return Fail(LineError(line, "the same guid as line " + std::to_string(seen->second)));
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    Layout layout_;
    std::unordered_map<std::string, std::size_t> guid_lines_;  // the line each guid was first on
};

}  // namespace

std::string CardFileHeader() {
    // The separator first: the columns line is split by it.
    return "#separator:tab\n"
           "#html:false\n"
           "#columns:guid\tdeck\tfront\tback\n"
           "#guid column:1\n"
           "#deck column:2\n";
}

void AppendCardLine(std::string& out, const CardLine& card) {
    AppendField(out, card.guid);
    out.push_back('\t');
    AppendField(out, card.deck);
    out.push_back('\t');
    AppendField(out, card.front);
    out.push_back('\t');
    AppendField(out, card.back);
    out.push_back('\n');
}

Result<std::vector<ReadCard>> ReadCardFile(std::string_view text) { return Reader(text).Read(); }

std::string CardGuidOf(uint64_t id) { return std::string(kGuidPrefix) + std::to_string(id); }

std::optional<uint64_t> CardIdOfGuid(std::string_view guid) {
    if (guid.substr(0, kGuidPrefix.size()) != kGuidPrefix) return std::nullopt;
    guid.remove_prefix(kGuidPrefix.size());
    uint64_t id = 0;
    auto [end, ec] = std::from_chars(guid.data(), guid.data() + guid.size(), id);
    if (guid.empty() || ec != std::errc() || end != guid.data() + guid.size()) return std::nullopt;
    return id;
}

}  // namespace tenvar::codec
