#include "controller/article_caller.hpp"

#include "auth/jwt.hpp"

namespace tenvar::controller {

std::optional<std::string> Caller(web::Context& c, std::string_view key) {
    std::string username = auth::ParseUsername(c, key);
    if (!username.empty()) return username;
    // A valid token whose username claim is the empty text: ParseUsername
    // answered nothing, so say the username is missing.
    if (c.response().body.empty()) (void)c.Error(404, "Username not found from JWT token");
    return std::nullopt;
}

}  // namespace tenvar::controller
