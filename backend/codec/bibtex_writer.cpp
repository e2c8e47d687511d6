/*
 * Builds one BibTeX entry straight onto the caller's string, key first, with plain text passing
 * through AppendField while authors and link have writers of their own.
 */
#include "codec/bibtex_writer.hpp"

#include <string_view>

#include "codec/bibtex_names.hpp"
#include "codec/bibtex_text.hpp"

namespace tenvar::codec {

namespace {

void AppendField(std::string& out, std::string_view field, std::string_view text) {
    // The comma leads, ending the key or the field before, so whichever field comes last leaves
    // none trailing.
    out.append(",\n  ").append(field).append(" = {");
    AppendTexEscaped(out, text);
    out += '}';
}

}  // namespace

std::string BibtexKey(uint64_t id) { return "tenvar" + std::to_string(id); }

void AppendBibtexEntry(std::string& out, const BibtexArticle& article) {
    out.append("@misc{").append(BibtexKey(article.id));
    AppendField(out, "title", article.name);
    if (!article.authors.empty()) {
        out.append(",\n  author = {");
        AppendBibtexAuthors(out, article.authors);
        out += '}';
    }
    if (article.link && !article.link->empty()) {
        // AppendField would not do here: a url is read verbatim, so a_b escaped as a\_b would keep
        // its backslash.
        out.append(",\n  url = {");
        AppendVerbatimLink(out, *article.link);
        out += '}';
    }
    if (!article.use.empty()) AppendField(out, "note", article.use);
    if (!article.description.empty()) AppendField(out, "abstract", article.description);
    out.append("\n}\n\n");
}

}  // namespace tenvar::codec
