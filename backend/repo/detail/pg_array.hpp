#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// PostgreSQL array literals ("{1,2,NULL}"), so that a list of any length goes
// in one parameter of one statement (with a cast such as ?::text[]) instead
// of a statement per element.
namespace tenvar::repo::detail {

class ArrayLiteral {
  public:
    ArrayLiteral() : text_("{") {}

    void Text(std::string_view value);  // quoted: any text is safe
    void Int(int64_t value);
    void Uint(uint64_t value);
    void Bool(bool value);
    // A number, time or other value already in a form PostgreSQL reads back
    // exactly; quoted like text.
    void Raw(std::string_view value) { Text(value); }
    void Null();

    std::size_t size() const { return count_; }
    // The literal, closed.
    std::string Take();

  private:
    void Separate();

    std::string text_;
    std::size_t count_ = 0;
};

}  // namespace tenvar::repo::detail
