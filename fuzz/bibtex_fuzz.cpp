// Arbitrary bytes into the BibTeX reader, as the server's worker process
// runs it; what it reads must come back unchanged through the records the
// worker sends, and through the writer and the reader again, as any field
// and as the authors.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "codec/bibtex_reader.hpp"
#include "codec/bibtex_records.hpp"
#include "codec/bibtex_writer.hpp"

namespace {

// A link is written verbatim but for braces that don't pair up and control
// characters, which are percent-encoded.
bool Encoded(const std::string& link) {
    return std::any_of(link.begin(), link.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F || c == '{' || c == '}';
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string records;
    auto read =
        tenvar::codec::ReadBibtex(text, [&](std::size_t line) { tenvar::codec::AppendEntryLineRecord(records, line); });
    if (!read) return 0;
    for (const tenvar::codec::BibtexArticle& a : *read) tenvar::codec::AppendArticleRecords(records, a);
    tenvar::codec::AppendArticlesEndRecord(records, read->size());
    const tenvar::codec::BibtexRecords received = tenvar::codec::ReadBibtexRecords(records);
    if (received.outcome != tenvar::codec::BibtexRecords::Outcome::kArticles ||
        received.articles.size() != read->size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < read->size(); ++i) {
        const auto& a = (*read)[i];
        const auto& b = received.articles[i];
        if (a.line != b.line || a.name != b.name || a.authors != b.authors || a.use != b.use ||
            a.description != b.description || a.link != b.link) {
            std::abort();
        }
    }
    // Each text once more as the authors too, whose writing picks among
    // several forms.
    std::vector<tenvar::codec::BibtexArticle> sent;
    for (const tenvar::codec::BibtexArticle& a : received.articles) {
        sent.push_back(a);
        for (const std::string* other : {&a.name, &a.use, &a.description}) {
            sent.push_back(a);
            sent.back().authors = *other;
        }
    }
    if (sent.size() > tenvar::codec::kMaxBibtexEntries) return 0;
    std::string written;
    for (const tenvar::codec::BibtexArticle& a : sent) tenvar::codec::AppendBibtexEntry(written, a);
    auto again = tenvar::codec::ReadBibtex(written);
    if (!again || again->size() != sent.size()) std::abort();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto& a = sent[i];
        const auto& b = (*again)[i];
        const bool same_link = a.link == b.link || (a.link && Encoded(*a.link));
        if (a.name != b.name || a.authors != b.authors || a.use != b.use || a.description != b.description ||
            !same_link) {
            std::abort();
        }
    }
    return 0;
}
