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

// Called on the hashing thread, in the job that computes a password check's
// hash. `may_start` right before the hash starts: false, and no hash is
// computed and the password does not match (hashes wait their turn for a
// core, so a check made when the request arrived can be stale by then).
// `finished` right after it, with whether the password matched, while the
// hash still holds its core: what it records is there for every hash that
// starts later, whenever the caller's own code resumes.
struct HashTurn {
    std::function<bool()> may_start;
    std::function<void(bool matched)> finished;
};

// Whether `password` matches a $2a$, $2b$ or $2y$ bcrypt hash. Anything that is
// not such a hash, and any password containing a NUL byte, does not match
// (without a hash, and so without a call of `turn`).
bool CheckPassword(std::string_view hash, std::string_view password, const HashTurn& turn = {});

}  // namespace tenvar::auth
