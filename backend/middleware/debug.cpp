#include "middleware/debug.hpp"

#include <array>

#include "codec/decode.hpp"
#include "support/log.hpp"

namespace tenvar::middleware {

namespace {

// The routes whose bodies carry passwords, as routing paths (folded, no
// trailing slash), so every spelling of the path a client may send is caught.
constexpr std::array<std::string_view, 3> kPasswordRoutes = {"/tenvar/auth/login", "/tenvar/auth/register",
                                                             "/tenvar/users/update"};

// Stands for the content type in the placeholder when the request sent none.
constexpr std::string_view kNoContentType = "undeclared type";

bool CarriesPasswords(std::string_view routing_path) {
    for (std::string_view route : kPasswordRoutes) {
        if (routing_path == route) return true;
    }
    return false;
}

}  // namespace

std::string ShownBody(std::string_view routing_path,
                      std::string_view content_type,
                      std::string_view content_encoding,
                      std::string_view body) {
    // A body of a type the masking cannot read may still hold a password (a
    // JSON login sent as text/plain, say): on these routes it is not shown.
    if (!body.empty() && CarriesPasswords(routing_path) &&
        codec::ClassifyContentType(content_type) == codec::BodyType::kOther) {
        std::string shown = "[" + std::to_string(body.size()) + " bytes of ";
        shown += content_type.empty() ? kNoContentType : content_type;
        shown += " not shown]";
        return shown;
    }
    return MaskedBody(content_type, content_encoding, body);
}

Status PrintingDebugInfo(web::Context& c) {
    // The whole block is one piece of console text (joining its I/O
    // thread's batch), so the blocks of concurrent requests never interleave.
    std::string block;
    block += "\n------------[Debug Info Start]---------------\n";
    block += "Servicing ";
    block += c.Method();
    block += ' ';
    block += c.Path();
    block += "..\n";
    // The printer runs before any route has matched, so no parameter is bound yet.
    block += "> req.params: \n";
    block += "> req.body: ";
    block += ShownBody(c.RoutingPath(), c.Get("Content-Type"), c.Get("Content-Encoding"), c.Body());
    block += "\n------------[Debug Info End]---------------\n";
    WriteStdout(block);
    return c.Next();
}

}  // namespace tenvar::middleware
