#include "codec/bibtex_records.hpp"

#include <cstdint>
#include <optional>

#include "codec/bibtex_reader.hpp"
#include "codec/bibtex_scan.hpp"
#include "codec/decode.hpp"
#include "codec/text.hpp"

namespace tenvar::codec {

namespace {

// The tags, one byte each.
constexpr char kEntryLine = 'L';  // a 32-bit line: the reader begins that entry
constexpr char kArticle = 'A';    // a 32-bit line: an article follows, its texts in this order
constexpr char kName = 'T';
constexpr char kAuthors = 'W';
constexpr char kUse = 'N';
constexpr char kDescription = 'D';
constexpr char kLink = 'U';     // only when the article has a link
constexpr char kEnd = 'E';      // a 32-bit count of the articles sent
constexpr char kRefusal = 'R';  // the reader's text

constexpr std::size_t kHeaderBytes = 5;  // tag and length
constexpr std::size_t kNumberBytes = 4;
// A refusal names a line and says what is wrong there; btparse's own texts
// are a line or two.
constexpr std::size_t kMaxRefusalBytes = 64 * 1024;
// The smallest entry btparse reads without a refusal ("@string{a=b}"); each
// entry read is announced by a line record.
constexpr std::size_t kSmallestEntryBytes = 12;

void AppendNumber(std::string& out, std::uint32_t n) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((n >> shift) & 0xFF);
}

std::uint32_t NumberAt(std::string_view bytes) {
    std::uint32_t n = 0;
    for (int k = 3; k >= 0; --k) n = (n << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(k)]);
    return n;
}

void AppendRecord(std::string& out, char tag, std::string_view payload) {
    out += tag;
    AppendNumber(out, static_cast<std::uint32_t>(payload.size()));
    out += payload;
}

void AppendNumberRecord(std::string& out, char tag, std::size_t n) {
    std::string payload;
    AppendNumber(payload, static_cast<std::uint32_t>(n));
    AppendRecord(out, tag, payload);
}

struct Record {
    char tag;
    std::string_view payload;
};

// Reads the records one by one; Next() is nullopt at the end and when the
// last record is cut short, which Cut() then tells.
class RecordReader {
  public:
    explicit RecordReader(std::string_view bytes) : rest_(bytes) {}

    std::optional<Record> Next() {
        if (rest_.size() < kHeaderBytes) {
            cut_ = !rest_.empty();
            return std::nullopt;
        }
        const std::uint32_t length = NumberAt(rest_.substr(1, kNumberBytes));
        if (rest_.size() - kHeaderBytes < length) {
            cut_ = true;
            return std::nullopt;
        }
        Record record{rest_[0], rest_.substr(kHeaderBytes, length)};
        rest_.remove_prefix(kHeaderBytes + length);
        return record;
    }
    bool Cut() const { return cut_; }

  private:
    std::string_view rest_;
    bool cut_ = false;
};

std::optional<std::size_t> Number(const Record& r) {
    if (r.payload.size() != kNumberBytes) return std::nullopt;
    return NumberAt(r.payload);
}

}  // namespace

std::size_t MaxBibtexRecordBytes() {
    constexpr std::size_t kNumberRecord = kHeaderBytes + kNumberBytes;
    return kMaxBibtexExpandedBytes + kMaxBibtexEntries * (kNumberRecord + 5 * kHeaderBytes) +
           (kMaxDecodedBodyBytes / kSmallestEntryBytes + 1) * kNumberRecord + kNumberRecord + kHeaderBytes +
           kMaxRefusalBytes;
}

void AppendEntryLineRecord(std::string& out, std::size_t line) { AppendNumberRecord(out, kEntryLine, line); }

void AppendArticleRecords(std::string& out, const BibtexArticle& a) {
    AppendNumberRecord(out, kArticle, a.line);
    AppendRecord(out, kName, a.name);
    AppendRecord(out, kAuthors, a.authors);
    AppendRecord(out, kUse, a.use);
    AppendRecord(out, kDescription, a.description);
    if (a.link) AppendRecord(out, kLink, *a.link);
}

void AppendArticlesEndRecord(std::string& out, std::size_t count) { AppendNumberRecord(out, kEnd, count); }

void AppendRefusalRecord(std::string& out, std::string_view text) {
    AppendRecord(out, kRefusal, text.substr(0, kMaxRefusalBytes));
}

BibtexRecords ReadBibtexRecords(std::string_view bytes) {
    BibtexRecords read;
    auto malformed = [&read] {
        read.outcome = BibtexRecords::Outcome::kMalformed;
        read.articles.clear();
        read.refusal.clear();
        return std::move(read);
    };
    RecordReader reader(bytes);
    std::size_t text_bytes = 0;
    // A text of the article being read, in its place.
    auto text = [&](std::optional<Record> r, char tag, std::string& into) {
        if (!r || r->tag != tag || r->payload.size() > kMaxBibtexFieldBytes || !IsUtf8(r->payload)) return false;
        text_bytes += r->payload.size();
        if (text_bytes > kMaxBibtexExpandedBytes) return false;
        into.assign(r->payload);
        return true;
    };
    std::optional<Record> r = reader.Next();
    while (r) {
        if (r->tag == kEntryLine) {
            std::optional<std::size_t> line = Number(*r);
            if (!line || *line == 0) return malformed();
            read.last_line = *line;
            r = reader.Next();
        } else if (r->tag == kArticle) {
            std::optional<std::size_t> line = Number(*r);
            if (!line || *line == 0 || read.articles.size() >= kMaxBibtexEntries) return malformed();
            BibtexArticle& a = read.articles.emplace_back();
            a.line = *line;
            if (!text(reader.Next(), kName, a.name) || !text(reader.Next(), kAuthors, a.authors) ||
                !text(reader.Next(), kUse, a.use) || !text(reader.Next(), kDescription, a.description)) {
                if (!reader.Cut()) return malformed();
                read.articles.clear();
                return read;
            }
            r = reader.Next();
            if (r && r->tag == kLink) {
                std::string link;
                if (!text(r, kLink, link)) return malformed();
                a.link = std::move(link);
                r = reader.Next();
            }
        } else if (r->tag == kEnd || r->tag == kRefusal) {
            const Record last = *r;
            if (reader.Next() || reader.Cut()) return malformed();  // nothing after the end
            if (last.tag == kRefusal) {
                if (!read.articles.empty() || last.payload.size() > kMaxRefusalBytes || !IsUtf8(last.payload)) {
                    return malformed();
                }
                read.outcome = BibtexRecords::Outcome::kRefused;
                read.refusal.assign(last.payload);
                return read;
            }
            std::optional<std::size_t> count = Number(last);
            if (!count || *count != read.articles.size()) return malformed();
            read.outcome = BibtexRecords::Outcome::kArticles;
            return read;
        } else {
            return malformed();
        }
    }
    // No end: the reader stopped (or was stopped) on the way.
    read.articles.clear();
    return read;
}

}  // namespace tenvar::codec
