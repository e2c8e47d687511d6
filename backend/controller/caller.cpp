/*
 * Reads the verified caller kept on the context, so no token is parsed here.
 */
#include "controller/caller.hpp"

#include "models/missing.hpp"

namespace tenvar::controller {

Result<std::string> Caller(const web::Context& c) {
    const Result<std::string>& caller = c.VerifiedCaller();
    if (!caller) return Fail(caller.error());
    if (caller->empty()) return Fail(Error::NotFound(models::missing::kUser));
    return *caller;
}

bool CallerOwns(const web::Context& c, std::string_view username) {
    // A failed verification owns nothing, whatever name is asked about.
    const Result<std::string>& caller = c.VerifiedCaller();
    return caller && *caller == username;
}

}  // namespace tenvar::controller
