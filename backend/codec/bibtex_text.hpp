#pragma once

#include <string>
#include <string_view>

// The text of a BibTeX field value and back: what the writer escapes, the
// reader undoes exactly, so every text survives export and import unchanged.
namespace tenvar::codec {

// Appends `text` escaped for a brace-delimited value: the characters TeX
// gives a meaning (\ { } % & # $ _ ~ ^) as their escapes, a line break as
// \\, other control characters as \charN{}, and so a tab that the parser
// would read as a space (one alone between braces, quotes or parentheses).
// UTF-8 stays UTF-8, which current reference managers and biber read as it is.
void AppendTexEscaped(std::string& out, std::string_view text);

// Appends a link for the url field, which reference managers read verbatim:
// as it is, but for what would break the entry (braces that don't pair up,
// control characters), percent-encoded.
void AppendVerbatimLink(std::string& out, std::string_view link);

// The plain text of a field value: undoes AppendTexEscaped, drops the
// braces TeX groups with, reads a tie (~) as a space, and turns the common
// accent commands (\'e, {\"o}, \c{c}, \ss, ...) into UTF-8. Commands it
// does not know stay as written, but for one that takes a braced argument
// (\emph{x}), of which only the argument stays.
std::string TexToText(std::string_view value);

}  // namespace tenvar::codec
