#pragma once

#include <string_view>

namespace tenvar::app {

// A variable of the process environment (with .env loaded into it), "" when
// unset. Start-up's readers are the only callers: every room below main/
// receives its settings as values.
std::string_view EnvText(const char* name);

}  // namespace tenvar::app
