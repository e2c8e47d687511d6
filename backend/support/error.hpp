#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

namespace tenvar {

// What went wrong, as a value: a kind that callers branch on, and a text
// that is shown, never compared. Only the web layer's own failures carry an
// HTTP status (see Http); below the controllers an error says what happened,
// and the controllers decide what answer that gets.
struct Error {
    enum class Kind {
        kInternal,      // anything not classified below, the database's own errors among them
        kInvalidInput,  // the caller's input breaks a rule; the text says which
        kNotFound,      // `missing` says what was not found
        kConflict,      // the request clashes with what is stored
        kUnavailable,   // a resource the operation needs cannot be had now
        // The database's classifications of its failures.
        kUniqueViolation,
        kForeignKeyViolation,
        kConnection,  // the connection broke; it is replaced at its next use
        kEnough,      // see Enough()
        // A login's password does not match; answered like any other failure,
        // and counted by the failed-login throttle.
        kBadPassword,
    };
    // What a kNotFound error did not find, and the text such an error
    // carries. Only a row and a path are known here; the rooms above name
    // their own things as constants of this type, and a subject is told from
    // another by its address, so each is one constant defined once.
    struct Subject {
        std::string_view missing_text;
    };
    // A row a query had to return.
    static constexpr Subject kRecord{"record not found"};
    // A path no route answers.
    static constexpr Subject kPath{"path not found"};

    std::string text;
    // The HTTP status of a web-layer failure, which the default error handler
    // answers with; 0 everywhere else.
    int status = 0;
    Kind kind = Kind::kInternal;
    const Subject* missing = &kRecord;

    // A failure of the web layer itself (no route, an undecodable body type),
    // answered with `status` by the default error handler. Its kind follows the status.
    static Error Http(int status, std::string text) {
        return Error{std::move(text), status, KindOfStatus(status), status == 404 ? &kPath : &kRecord};
    }
    static Error Invalid(std::string text) { return Error{std::move(text), 0, Kind::kInvalidInput}; }
    static Error NotFound(const Subject& what = kRecord) {
        return Error{std::string(what.missing_text), 0, Kind::kNotFound, &what};
    }
    static Error Conflict(std::string text) { return Error{std::move(text), 0, Kind::kConflict}; }
    static Error Unavailable(std::string text) { return Error{std::move(text), 0, Kind::kUnavailable}; }
    bool IsNotFound() const { return kind == Kind::kNotFound; }
    bool IsNotFound(const Subject& what) const { return kind == Kind::kNotFound && missing == &what; }
    // A reader that has read what it wanted and needs no more rows: not a failure.
    static Error Enough() { return Error{"enough rows read", 0, Kind::kEnough}; }

    static constexpr Kind KindOfStatus(int status) {
        if (status == 404) return Kind::kNotFound;
        if (status == 409) return Kind::kConflict;
        if (status == 503) return Kind::kUnavailable;
        if (status >= 400 && status < 500) return Kind::kInvalidInput;
        return Kind::kInternal;
    }
};

template <class T>
using Result = tl::expected<T, Error>;

// An operation with no value: empty on success.
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> Fail(Error e) { return tl::unexpected<Error>(std::move(e)); }
inline tl::unexpected<Error> Fail(std::string text) { return tl::unexpected<Error>(Error{std::move(text)}); }

}  // namespace tenvar
