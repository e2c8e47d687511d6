/*
 * Reads typed values out of a libpq result in text form. The getters go through Text or IsNull, so
 * NULL, an unknown column and a row past the end look alike to them. A Rows shares ownership of
 * its result or only borrows it; copying a borrowed one makes an owned result.
 */
#include <charconv>
#include <cstdlib>

#include "storage/detail/pq.hpp"
#include "storage/postgres.hpp"

namespace tenvar::storage {

using detail::AsResult;

namespace {

// A lent result has no owner: its pointer stands without a control block.
bool Lent(const std::shared_ptr<void>& result) { return result && result.use_count() == 0; }

// When libpq cannot allocate the copy, null comes back and the new Rows reads as empty.
std::shared_ptr<void> Kept(const std::shared_ptr<void>& result) {
    if (!Lent(result)) return result;
    PGresult* copy = PQcopyResult(AsResult(result), PG_COPYRES_ATTRS | PG_COPYRES_TUPLES);
    if (!copy) return nullptr;
    return std::shared_ptr<void>(copy, [](void* p) { PQclear(static_cast<PGresult*>(p)); });
}

}  // namespace

// Takes the pointer as given: a lent result stays lent, here and after a move, and must outlive
// this Rows.
Rows::Rows(std::shared_ptr<void> result) : result_(std::move(result)) {}

Rows::Rows(const Rows& other) : result_(Kept(other.result_)) {}

Rows& Rows::operator=(const Rows& other) {
    if (this != &other) result_ = Kept(other.result_);
    return *this;
}

int Rows::Count() const { return result_ ? PQntuples(AsResult(result_)) : 0; }

int64_t Rows::Affected() const {
    if (!result_) return 0;
    // The count ends the command tag: UPDATE 3 gives 3, and a command without one gives an empty
    // string.
    const char* text = PQcmdTuples(const_cast<PGresult*>(AsResult(result_)));
    return text && *text ? std::strtoll(text, nullptr, 10) : 0;
}

int Rows::Column(std::string_view name) const {
    if (!result_) return -1;
    const PGresult* r = AsResult(result_);
    int n = PQnfields(r);
    for (int i = 0; i < n; ++i) {
        // The match is exact in case, unlike PQfnumber, and the first of several equal names wins.
        if (name == PQfname(r, i)) return i;
    }
    return -1;
}

bool Rows::IsNull(int row, int col) const {
    return !result_ || col < 0 || row >= Count() || PQgetisnull(AsResult(result_), row, col);
}

std::string_view Rows::Text(int row, int col) const {
    if (IsNull(row, col)) return {};
    const PGresult* r = AsResult(result_);
    // The view points into the result and must not outlive it.
    return std::string_view(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)));
}

std::optional<std::string> Rows::OptText(int row, int col) const {
    if (IsNull(row, col)) return std::nullopt;
    return std::string(Text(row, col));
}

uint64_t Rows::U64(int row, int col) const {
    std::string_view text = Text(row, col);
    uint64_t v = 0;
    // The error code is ignored: v stays 0 for empty, non-numeric or overflowing text, and -5 also
    // gives 0 here.
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

int64_t Rows::I64(int row, int col) const {
    std::string_view text = Text(row, col);
    int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

bool Rows::Bool(int row, int col) const { return Text(row, col) == "t"; }

Time Rows::TimeAt(int row, int col) const { return OptTime(row, col).value_or(Time{}); }

std::optional<Time> Rows::OptTime(int row, int col) const {
    if (IsNull(row, col)) return std::nullopt;
    std::optional<Time> t = ParsePgTimestamp(Text(row, col));
    if (!t) return std::nullopt;
    return t->InLocalZone();
}

models::Bytes Rows::BytesAt(int row, int col) const {
    if (IsNull(row, col)) return {};
    std::string_view text = Text(row, col);
    models::Bytes out;
    out.present = true;
    // bytea arrives in hex output form: \x followed by two hex digits per byte.
    if (text.size() >= 2 && text[0] == '\\' && text[1] == 'x') {
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return 0;
        };
        out.data.reserve((text.size() - 2) / 2);
        // For \x4a6f, 4 * 16 + 10 gives 74 and 6 * 16 + 15 gives 111, the bytes of Jo. A last
        // digit without a partner is dropped.
        for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
            out.data.push_back(static_cast<char>(nibble(text[i]) * 16 + nibble(text[i + 1])));
        }
    } else {
        out.data = std::string(text);
    }
    return out;
}

}  // namespace tenvar::storage
