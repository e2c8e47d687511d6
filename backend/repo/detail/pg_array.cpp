/*
 * Builds a PostgreSQL array literal piece by piece: each added element first calls Separate for
 * its comma, and Take closes the brace and resets the builder for another list.
 */
#include "repo/detail/pg_array.hpp"

#include <utility>

namespace tenvar::repo::detail {

void ArrayLiteral::Separate() {
    if (count_++ > 0) text_.push_back(',');
}

void ArrayLiteral::Text(std::string_view value) {
    Separate();
    text_.reserve(text_.size() + value.size() + 2);
    text_.push_back('"');
    for (char c : value) {
        // Inside quotes only these two characters are special: a"b is written as "a\"b".
        if (c == '"' || c == '\\') text_.push_back('\\');
        text_.push_back(c);
    }
    text_.push_back('"');
}

void ArrayLiteral::Int(int64_t value) {
    Separate();
    text_.append(std::to_string(value));
}

void ArrayLiteral::Uint(uint64_t value) {
    Separate();
    text_.append(std::to_string(value));
}

void ArrayLiteral::Bool(bool value) {
    Separate();
    text_.push_back(value ? 't' : 'f');
}

void ArrayLiteral::Null() {
    Separate();
    text_.append("NULL");
}

std::string ArrayLiteral::Take() {
    text_.push_back('}');
    std::string out = std::move(text_);
    // A moved-from string has unspecified content.
    text_ = "{";
    count_ = 0;
    return out;
}

}  // namespace tenvar::repo::detail
