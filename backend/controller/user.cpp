/*
 * Changes the password of an account or deletes it, for the holder of the account's token. Both
 * handlers take the account name from the body, so they must parse it before they can compare it
 * with the caller, and they reach the service only after that comparison succeeds. The field
 * tables in the middle tie each request struct to its JSON names.
 */
#include "controller/user.hpp"

#include <string>
#include <string_view>

#include "controller/caller.hpp"
#include "controller/failure_answers.hpp"

namespace tenvar::controller {

namespace {

// Missing members read as "".
struct updateRequest {
    std::string Username;
    std::string OldPassword;
    std::string NewPassword;
};

struct deleteRequest {
    std::string Username;
};

constexpr std::string_view kNotYourAccount = "the token does not belong to this account";

}  // namespace

}  // namespace tenvar::controller

namespace tenvar::models {

// A specialization has to stand in a namespace enclosing the template and be declared before a use
// that would instantiate it. That is why the controller namespace closes here and reopens for the
// handlers.
template <>
const RecordInfo& Describe<controller::updateRequest>() {
    // Static, so the table and the returned reference stay valid after the call. A new member of
    // the struct needs its own row here.
    static const FieldInfo fields[] = {
        Field<&controller::updateRequest::Username>("Username", "username"),
        Field<&controller::updateRequest::OldPassword>("OldPassword", "old_password"),
        Field<&controller::updateRequest::NewPassword>("NewPassword", "new_password"),
    };
    static const RecordInfo info{"updateRequest", fields};
    return info;
}

template <>
const RecordInfo& Describe<controller::deleteRequest>() {
    static const FieldInfo fields[] = {
        Field<&controller::deleteRequest::Username>("Username", "username"),
    };
    static const RecordInfo info{"deleteRequest", fields};
    return info;
}

}  // namespace tenvar::models

namespace tenvar::controller {

Status UserController::UpdatePassword(web::Context& c) {
    updateRequest request;
    if (Status decoded = c.BodyParser(request); !decoded) return decoded;
    // Only the account's own token may change its password; a token the
    // handlers cannot read names no account.
    if (!CallerOwns(c, request.Username)) return c.Error(403, kNotYourAccount);

    // The handler compares no passwords itself; old and new both go to the service, whose refusal
    // is answered through kAccountFailures.
    Status updated = Service->UpdatePassword(request.Username, request.OldPassword, request.NewPassword);
    if (!updated) return AnswerFailure(c, updated.error(), kAccountFailures);
    return c.Message(200, "Password updated successfully");
}

// Runs the same sequence as UpdatePassword, with the name as the only input.
Status UserController::Delete(web::Context& c) {
    deleteRequest request;
    if (Status decoded = c.BodyParser(request); !decoded) return decoded;
    if (!CallerOwns(c, request.Username)) return c.Error(403, kNotYourAccount);

    Status deleted = Service->DeleteUser(request.Username);
    if (!deleted) return AnswerFailure(c, deleted.error(), kAccountFailures);
    return c.Message(200, "User deleted successfully");
}

}  // namespace tenvar::controller
