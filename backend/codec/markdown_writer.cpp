#include "codec/markdown_writer.hpp"

#include <utility>

namespace tenvar::codec {

namespace {

// Punctuation that starts or ends an inline construct anywhere in a line:
// CommonMark's escapes, code spans, emphasis, links and images, raw HTML and
// autolinks, entity references; the strikethrough and table cells of GFM;
// the tags of notes apps (#) and the math of their extensions ($).
constexpr std::string_view kEscapedAnywhere = "\\`*_[]<&#~|$";
// Punctuation that starts a block only at the start of a line: block quotes,
// list items, thematic breaks and setext underlines. An ordered list item's
// digits are handled apart.
constexpr std::string_view kEscapedAtLineStart = ">-+=";

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

void AppendCharacterReference(std::string& out, unsigned char c) {
    out.append("&#").append(std::to_string(c)).append(1, ';');
}

// One line of text (no '\n' is given a meaning: it is a control character
// here) as inline content that keeps its leading and trailing blanks.
void AppendLine(std::string& out, std::string_view line) {
    std::size_t begin = 0, end = line.size();
    while (begin < end && line[begin] == ' ') ++begin;
    while (end > begin && line[end - 1] == ' ') --end;
    for (std::size_t i = 0; i < begin; ++i) AppendCharacterReference(out, ' ');

    std::size_t i = begin;
    if (i < end && kEscapedAtLineStart.find(line[i]) != std::string_view::npos) {
        out.append(1, '\\').append(1, line[i]);
        ++i;
    } else {
        std::size_t digits = i;
        while (digits < end && line[digits] >= '0' && line[digits] <= '9') ++digits;
        if (digits > i && digits < end && (line[digits] == '.' || line[digits] == ')')) {
            out.append(line.substr(i, digits - i)).append(1, '\\').append(1, line[digits]);
            i = digits + 1;
        }
    }
    for (; i < end; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F) {
            AppendCharacterReference(out, c);
        } else {
            if (kEscapedAnywhere.find(static_cast<char>(c)) != std::string_view::npos) out.append(1, '\\');
            out.append(1, static_cast<char>(c));
        }
    }
    for (std::size_t j = end; j < line.size(); ++j) AppendCharacterReference(out, ' ');
}

void AppendFrontMatterLine(std::string& out, std::string_view key, std::string_view value) {
    out.append(key).append(": ");
    AppendYamlQuoted(out, value);
    out.append(1, '\n');
}

std::string Utc(Time t) {
    t.offset_seconds = 0;
    return FormatRfc3339(t);
}

void AppendSection(std::string& out, std::string_view heading, std::string_view text) {
    if (text.empty()) return;
    out.append("## ").append(heading).append("\n\n");
    AppendMarkdownText(out, text, "");
    out.append("\n\n");
}

}  // namespace

void AppendYamlQuoted(std::string& out, std::string_view text) {
    out.append(1, '"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = [&](std::size_t k) {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        };
        switch (c) {
            case '\\':
                out.append("\\\\");
                continue;
            case '"':
                out.append("\\\"");
                continue;
            case '\0':
                out.append("\\0");
                continue;
            case '\a':
                out.append("\\a");
                continue;
            case '\b':
                out.append("\\b");
                continue;
            case '\t':
                out.append("\\t");
                continue;
            case '\n':
                out.append("\\n");
                continue;
            case '\v':
                out.append("\\v");
                continue;
            case '\f':
                out.append("\\f");
                continue;
            case '\r':
                out.append("\\r");
                continue;
            case 0x1B:
                out.append("\\e");
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7F) {
            out.append("\\x").append(1, kHexDigits[c >> 4]).append(1, kHexDigits[c & 0xF]);
            continue;
        }
        // U+0080..U+009F: C1 controls, U+0085 being YAML 1.1's next-line break.
        if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            const unsigned char code = next(1);
            if (code == 0x85) {
                out.append("\\N");
            } else {
                out.append("\\x").append(1, kHexDigits[code >> 4]).append(1, kHexDigits[code & 0xF]);
            }
            ++i;
            continue;
        }
        // U+2028 and U+2029, the line and paragraph separators YAML 1.1 breaks lines at.
        if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            out.append(next(2) == 0xA8 ? "\\L" : "\\P");
            i += 2;
            continue;
        }
        // U+FEFF (a byte order mark) and the non-characters U+FFFE, U+FFFF.
        if (c == 0xEF && ((next(1) == 0xBB && next(2) == 0xBF) || (next(1) == 0xBF && next(2) >= 0xBE))) {
            out.append(next(1) == 0xBB ? "\\uFEFF" : (next(2) == 0xBE ? "\\uFFFE" : "\\uFFFF"));
            i += 2;
            continue;
        }
        out.append(1, static_cast<char>(c));
    }
    out.append(1, '"');
}

void AppendMarkdownText(std::string& out, std::string_view text, std::optional<std::string_view> continuation) {
    if (!continuation) {
        AppendLine(out, text);
        return;
    }
    // A hard line break cannot end a block, so the breaks that end the text
    // are written as character references.
    std::size_t trailing_breaks = 0;
    while (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
        ++trailing_breaks;
    }
    for (;;) {
        const std::size_t br = text.find('\n');
        AppendLine(out, text.substr(0, br));
        if (br == std::string_view::npos) break;
        out.append("\\\n").append(*continuation);
        text.remove_prefix(br + 1);
    }
    for (std::size_t i = 0; i < trailing_breaks; ++i) AppendCharacterReference(out, '\n');
}

std::string MarkdownNoteId(uint64_t id) { return "tenvar-article-" + std::to_string(id); }

void MarkdownWriter::Article(const MarkdownArticle& article) {
    if (front_matter_open_) CloseFrontMatter();
    text_.append("---\n");
    AppendFrontMatterLine(text_, "title", article.name);
    AppendFrontMatterLine(text_, "authors", article.authors);
    front_matter_open_ = true;
    has_links_ = has_quotes_ = has_cards_ = false;
    name_.assign(article.name);
    use_.assign(article.use);
    description_.assign(article.description);
    id_ = article.id;
    created_at_ = article.created_at;
    updated_at_ = article.updated_at;
}

void MarkdownWriter::Link(std::string_view link) {
    if (!has_links_) text_.append("links:\n");
    has_links_ = true;
    text_.append("  - ");
    AppendYamlQuoted(text_, link);
    text_.append(1, '\n');
}

void MarkdownWriter::CloseFrontMatter() {
    if (!has_links_) text_.append("links: []\n");
    AppendFrontMatterLine(text_, "created", Utc(created_at_));
    AppendFrontMatterLine(text_, "updated", Utc(updated_at_));
    AppendFrontMatterLine(text_, "id", MarkdownNoteId(id_));
    text_.append("---\n\n#");
    if (!name_.empty()) text_.append(1, ' ');
    AppendMarkdownText(text_, name_, std::nullopt);
    text_.append("\n\n");
    AppendSection(text_, "Description", description_);
    AppendSection(text_, "Use", use_);
    front_matter_open_ = false;
}

void MarkdownWriter::Quote(int64_t group, std::string_view fact) {
    if (front_matter_open_) CloseFrontMatter();
    if (!has_quotes_) text_.append("## Quotes\n\n");
    if (!has_quotes_ || group != group_) text_.append("### Group ").append(std::to_string(group)).append("\n\n");
    has_quotes_ = true;
    group_ = group;
    text_.append("> ");
    AppendMarkdownText(text_, fact, "> ");
    text_.append("\n\n");
}

void MarkdownWriter::Card(std::string_view question, std::string_view answer) {
    if (front_matter_open_) CloseFrontMatter();
    if (!has_cards_) text_.append("## Cards\n\n");
    has_cards_ = true;
    text_.append("- **Q:** ");
    AppendMarkdownText(text_, question, "  ");
    text_.append("\n\n  **A:** ");
    AppendMarkdownText(text_, answer, "  ");
    text_.append("\n\n");
}

void MarkdownWriter::End() {
    if (front_matter_open_) CloseFrontMatter();
}

std::string MarkdownWriter::TakeText() { return std::exchange(text_, std::string()); }

}  // namespace tenvar::codec
