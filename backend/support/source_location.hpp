#pragma once

namespace tenvar {

// Where a call was written, captured as a default argument like
// std::source_location::current(). Our own because clang 14 (the fuzz build)
// cannot compile libstdc++'s <source_location>.
class SourceLocation {
  public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), int line = __builtin_LINE()) noexcept {
        return SourceLocation(file, line);
    }

    constexpr const char* file_name() const noexcept { return file_; }
    constexpr int line() const noexcept { return line_; }

  private:
    constexpr SourceLocation(const char* file, int line) : file_(file), line_(line) {}

    const char* file_;
    int line_;
};

}  // namespace tenvar
