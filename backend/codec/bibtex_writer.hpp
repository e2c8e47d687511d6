#pragma once

#include <cstdint>
#include <string>

#include "codec/bibtex_record.hpp"

namespace tenvar::codec {

// The entry key of an article: "tenvar" and its id, ASCII and unique.
std::string BibtexKey(uint64_t id);

// Appends the article as one @misc entry and a blank line. The title is
// always written, empty or not, so the entry reads back as an article; the
// other fields are left out when their text is empty. The authors are
// written as people, as AppendBibtexAuthors says.
void AppendBibtexEntry(std::string& out, const BibtexArticle& article);

}  // namespace tenvar::codec
