#pragma once

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace tenvar {

// What went wrong, as a value. Web-layer failures carry the HTTP status they
// answer with; everything else (services, the database) carries status 0 and
// is answered 500 by the default error handler.
struct Error {
    enum class Kind { kOther, kNotFound, kUniqueViolation, kForeignKeyViolation, kConnection, kEnough };

    std::string text;
    int status = 0;
    Kind kind = Kind::kOther;

    static Error Http(int status, std::string text) { return Error{std::move(text), status, Kind::kOther}; }
    static Error NotFound() { return Error{"record not found", 0, Kind::kNotFound}; }
    bool IsNotFound() const { return kind == Kind::kNotFound; }
    // A reader that has read what it wanted and needs no more rows: not a failure.
    static Error Enough() { return Error{"enough rows read", 0, Kind::kEnough}; }
};

template <class T>
using Result = tl::expected<T, Error>;

// An operation with no value: empty on success.
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> Fail(Error e) { return tl::unexpected<Error>(std::move(e)); }
inline tl::unexpected<Error> Fail(std::string text) { return tl::unexpected<Error>(Error{std::move(text)}); }

}  // namespace tenvar
