#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/time.hpp"

// Notes for Markdown notes apps: per article a YAML front matter block, a
// heading, its description and use, its quotes as block quotes under their
// group, and its cards as a question/answer list. A library is the articles'
// notes one after another, each starting with its own front matter block.
// Every text is escaped so that a CommonMark renderer shows it as stored, and
// every front matter value is a YAML double-quoted scalar.
namespace tenvar::codec {

// Appends `text` as a YAML double-quoted scalar: `\`, `"`, control and
// non-printable characters and YAML's line breaks escaped, one line always.
void AppendYamlQuoted(std::string& out, std::string_view text);

// Appends `text` as Markdown inline content that renders as `text` itself:
// the punctuation CommonMark (and the common extensions) gives a meaning is
// backslash-escaped, and a line's leading and trailing blanks and control
// characters are written as character references. With `continuation`, each
// line break is a hard line break followed by a new line starting with
// `continuation` (the prefix that keeps the line inside its block quote or
// list item); without one, line breaks are character references and the
// whole text stays on one line (a heading's).
void AppendMarkdownText(std::string& out, std::string_view text, std::optional<std::string_view> continuation);

struct MarkdownArticle {
    uint64_t id = 0;
    std::string_view name;
    std::string_view authors;
    std::string_view use;
    std::string_view description;
    Time created_at;
    Time updated_at;
};

// The id a note names its article by in its front matter: "tenvar-article-<id>".
std::string MarkdownNoteId(uint64_t id);

// Writes notes in pieces, in order: each article, then its links (the front
// matter lists them), its quotes in group and priority order, its cards; End
// after the last. The text written so far is taken with TakeText, so a
// library of any size is never held whole.
class MarkdownWriter {
  public:
    void Article(const MarkdownArticle& article);
    void Link(std::string_view link);
    void Quote(int64_t group, std::string_view fact);
    void Card(std::string_view question, std::string_view answer);
    void End();

    std::size_t TextSize() const { return text_.size(); }
    std::string TakeText();

  private:
    // Ends the front matter of the current article and writes its head.
    void CloseFrontMatter();

    std::string text_;
    bool front_matter_open_ = false;
    bool has_links_ = false;
    bool has_quotes_ = false;
    bool has_cards_ = false;
    int64_t group_ = 0;
    // Kept from Article until its front matter closes.
    std::string name_, use_, description_;
    uint64_t id_ = 0;
    Time created_at_, updated_at_;
};

}  // namespace tenvar::codec
