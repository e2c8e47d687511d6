#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tenvar::testing {

// `markdown` rendered to HTML by an independent CommonMark renderer
// (Debian's cmark); nullopt when it fails.
std::optional<std::string> RenderCommonMark(std::string_view markdown);

// `yaml` (one document) loaded by an independent YAML parser (Debian's
// python3-yaml, safe_load) and dumped as JSON (ASCII, \u escapes); nullopt
// when the parser refuses it.
std::optional<std::string> YamlAsJson(std::string_view yaml);

}  // namespace tenvar::testing
