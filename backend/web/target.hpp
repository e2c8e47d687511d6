#pragma once

#include <string>
#include <string_view>

namespace tenvar::web {

// The routing form of a path: ASCII letters folded to lower case, trailing
// '/' removed unless the path is "/" alone.
std::string RoutingPath(std::string_view path);

// A request target split into what the server routes by. This is the one
// place that reads a target: the middleware prefixes, the routes, the
// not-found text and the handlers' Path() and Query() all see its result,
// so no two of them can take a different path from the same target.
struct Target {
    enum class Form { kInvalid, kOrigin, kAbsolute, kAsterisk };
    Form form = Form::kInvalid;
    // As sent, not decoded: begins with '/' in the origin and absolute forms
    // ("/" for an absolute form without a path); "*" in the asterisk form;
    // empty when the target is invalid.
    std::string_view path;
    // What follows the first '?' after the path, without it; empty when none.
    std::string_view query;
};

// Origin form "/path?query"; absolute form "scheme://authority/path?query"
// with the scheme http or https in any letter case and a non-empty authority
// of URI characters; "*". Anything else is invalid. The method is not looked
// at: IsAcceptedTarget adds the rule that "*" goes with OPTIONS only.
Target ParseTarget(std::string_view target);

// Whether a request target has a form this server routes: origin form,
// absolute form, or "*" with OPTIONS. Any other target is refused before any
// middleware runs.
bool IsAcceptedTarget(std::string_view method, std::string_view target);
bool IsAcceptedTarget(std::string_view method, const Target& target);

}  // namespace tenvar::web
