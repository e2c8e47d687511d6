#pragma once

#include <string_view>

namespace tenvar {

// One line on standard error, prefixed with the local date and time
// ("2024/06/03 12:30:00 "), written with a single write.
void LogLine(std::string_view message);

// Writes text to standard output with a single write, so concurrent writers
// never split each other's lines.
void WriteStdout(std::string_view text);

}  // namespace tenvar
