#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tenvar::statics {

// The file that the rest of a request path under the app names, as a key
// relative to the app's folder ("js/api.js"; "" for the folder itself), with
// its percent-escapes decoded. nullopt when the path could reach outside the
// folder or can't name a file there: a segment that begins with a dot ("..",
// ".", hidden names; also encoded), an
// encoded '/' or '\', a backslash, NUL, an empty segment (an absolute path
// after "/app/"), or a '%' without two hex digits.
std::optional<std::string> StaticFileKey(std::string_view rest);

}  // namespace tenvar::statics
