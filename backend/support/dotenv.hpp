#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace tenvar {

// Loads NAME=VALUE lines from a .env file into the environment. Variables
// already set keep their value. Blank lines and # comments are skipped; an
// optional "export " prefix is allowed; a value may be single- or double-quoted
// (double quotes understand \n, \", \\); unquoted values end at " #".
Status LoadDotenv(const std::string& path);

}  // namespace tenvar
