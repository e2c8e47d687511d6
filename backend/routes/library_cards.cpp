#include "routes/library.hpp"

namespace tenvar::routes {

void RegisterCardFileRoutes(const web::Router& /*api*/,
                            const storage::Handle& /*db*/,
                            const std::string& /*signing_key*/) {}

}  // namespace tenvar::routes
