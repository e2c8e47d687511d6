/*
 * Sets the CORS response headers, then either passes the request on or, for a preflight, ends the
 * chain.
 */
#include "web/cors.hpp"

namespace tenvar::web {

namespace {

constexpr std::string_view kAllowedMethods = "GET,POST,HEAD,PUT,DELETE,PATCH";

Status Cors(Context& c) {
    std::string_view origin = c.Get("Origin");
    if (origin.empty()) return c.Next();

    std::string_view requested_headers = c.Get("Access-Control-Request-Headers");
    if (c.Method() != "OPTIONS") {
        // Set before Next(), so the headers are already in place when a later handler answers or
        // fails.
        c.Set("Access-Control-Allow-Origin", "*");
        if (!requested_headers.empty()) c.Set("Access-Control-Allow-Headers", std::string(requested_headers));
        return c.Next();
    }
    // OPTIONS without this header is not a preflight, so it goes on to the handlers.
    if (c.Get("Access-Control-Request-Method").empty()) {
        c.Vary("Origin");
        return c.Next();
    }
    // A preflight: answered here, nothing behind this layer runs.
    c.Vary("Access-Control-Request-Method");
    c.Vary("Access-Control-Request-Headers");
    c.Vary("Origin");
    c.Set("Access-Control-Allow-Origin", "*");
    c.Set("Access-Control-Allow-Methods", std::string(kAllowedMethods));
    if (!requested_headers.empty()) c.Set("Access-Control-Allow-Headers", std::string(requested_headers));
    c.Status(204);
    // Returning success without calling Next() is what stops the chain here.
    c.SendString("");
    return {};
}

}  // namespace

Handler NewCors() { return Cors; }

}  // namespace tenvar::web
