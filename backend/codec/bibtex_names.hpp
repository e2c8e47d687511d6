#pragma once

#include <string>
#include <string_view>

// An article's authors, a free text, as the people of a BibTeX author field
// and back.
//
// BibTeX reads an author field as people separated by "and" between white
// space outside braces, in any letter case. The export reads the text so:
//   - a text with " and " between its names keeps them, one person each;
//   - otherwise a list separated by "; ", or by ", " when every part is a
//     whole name (two words or more), has one person per name;
//   - any other text is one person: as it is when BibTeX reads it as one
//     ("Lee, Ann" is its "Last, First"), else inside braces ("Rock AND
//     Roll", or a list spaced otherwise: "Ann Lee,Bo Chen").
// The import joins the people of a field with ", ", or with " and " when a
// name holds a comma itself ("Smith, John and Doe, Jane" stays as it is). A
// list the import would join otherwise is written with its separator told
// by the spacing around "and", which BibTeX and reference managers fold
// away: " and  " for " and ", "  and " for "; ". A form is written only when
// the import gives the text back from it, so every text the app stores
// comes back unchanged from its own export.
namespace tenvar::codec {

// Appends the value of the author field for `authors` (without the field's
// delimiters), escaped as AppendTexEscaped does.
void AppendBibtexAuthors(std::string& out, std::string_view authors);

// The authors text of an author field's value, as the parser gives it.
std::string BibtexAuthorsToText(std::string_view value);

}  // namespace tenvar::codec
