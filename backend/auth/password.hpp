#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace tenvar::auth {

// bcrypt only reads this many bytes of a password.
inline constexpr std::size_t kMaxPasswordBytes = 72;

// A bcrypt hash ($2a$, cost 10, 16-byte random salt) in its 60-character text
// form. Refuses passwords longer than 72 bytes and passwords containing a NUL
// byte, which a C-string bcrypt would silently cut short.
Result<std::string> HashPassword(std::string_view password);

// Asked on the hashing thread right before a hash starts; false: no hash is
// computed and the password does not match. Hashes wait their turn for a
// core, so a check made when the request arrived can be stale by then.
using MayHash = std::function<bool()>;

// Whether `password` matches a $2a$, $2b$ or $2y$ bcrypt hash. Anything that is
// not such a hash, and any password containing a NUL byte, does not match.
bool CheckPassword(std::string_view hash, std::string_view password, const MayHash& may_hash = {});

}  // namespace tenvar::auth
