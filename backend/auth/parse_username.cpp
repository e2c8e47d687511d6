/*
 * Resolves the caller's username from the Authorization header, or reports 401 or 404 through the
 * context and returns an empty string.
 */
#include <chrono>
#include <nlohmann/json.hpp>

#include "auth/jwt.hpp"
#include "web/context.hpp"

namespace tenvar::auth {

std::string ParseUsername(web::Context& c, std::string_view key) {
    auto claims = VerifyTokenForReader(TokenText(c.Get("Authorization")), key, std::chrono::system_clock::now());
    if (!claims) {
        (void)c.Error(401, "Error when parsing jwt");
        return {};
    }
    auto username = claims->find("username");
    // A username claim of "" passes this test, so an empty result alone does not prove an error.
    if (username == claims->end() || !username->is_string()) {
        (void)c.Error(404, "Username not found from JWT token");
        return {};
    }
    return username->get<std::string>();
}

}  // namespace tenvar::auth
