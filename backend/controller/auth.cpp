#include "controller/auth.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "codec/json_writer.hpp"
#include "controller/failure_answers.hpp"
#include "metrics/metrics.hpp"

namespace tenvar::controller {

namespace {

// The body of both endpoints; missing members read as "".
struct loginRequest {
    std::string Username;
    std::string Password;
};
using registerRequest = loginRequest;

}  // namespace

}  // namespace tenvar::controller

namespace tenvar::models {

template <>
const RecordInfo& Describe<controller::loginRequest>() {
    static const FieldInfo fields[] = {
        Field<&controller::loginRequest::Username>("Username", "username"),
        Field<&controller::loginRequest::Password>("Password", "password"),
    };
    static const RecordInfo info{"loginRequest", fields};
    return info;
}

}  // namespace tenvar::models

namespace tenvar::controller {

Status AuthController::Login(web::Context& c) {
    loginRequest request;
    if (Status decoded = c.BodyParser(request); !decoded) return decoded;

    // Checked when the request arrives, so a refused guess costs no lookup,
    // and again when its hash gets a core: guesses sent together all pass
    // the first check before any of them has failed.
    const bool throttled = throttle_ && throttle_->On();
    std::string client;
    std::optional<std::chrono::seconds> wait;
    auth::HashTurn turn;
    bool hashing = false;  // the throttle counts this login's hash as running
    bool counted = false;  // the hash's outcome is counted already
    if (throttled) {
        client = middleware::ClientAddress(c.request(), proxies_);
        wait = throttle_->RetryAfter(client, request.Username);
        turn.may_start = [&] {
            wait = throttle_->BeginHash(client, request.Username);
            hashing = !wait;
            return hashing;
        };
        // A failed hash is counted in its own job, before its core takes the
        // next one: a hash that starts later always finds it counted, however
        // late this request's coroutine resumes.
        turn.finished = [&](bool matched) {
            if (!matched) throttle_->Failed(client, request.Username);
            throttle_->EndHash(client, request.Username);
            hashing = false;
            counted = !matched;
        };
    }
    Result<std::string> token;
    if (!wait) token = Service->Login(request.Username, request.Password, turn);
    if (wait) {  // refused on arrival, or when its hash's turn came
        metrics::CountLoginThrottled();
        c.Set("Retry-After", std::to_string(wait->count()));
        return c.Error(429, "Too many failed logins");
    }
    if (throttled) {
        if (token) {
            throttle_->Succeeded(client, request.Username);
        } else if (!counted && (token.error().IsNotFound() || token.error().kind == Error::Kind::kBadPassword)) {
            throttle_->Failed(client, request.Username);  // no hash ran: an unknown user, or no usable hash
        }
    }
    if (hashing) throttle_->EndHash(client, request.Username);
    if (!token) return AnswerFailure(c, token.error(), kLoginFailures);

    codec::JsonWriter w;
    w.BeginObject();
    w.Key("token");
    w.String(*token);
    w.EndObject();
    return c.JSON(w.Take());
}

Status AuthController::Register(web::Context& c) {
    registerRequest request;
    if (Status decoded = c.BodyParser(request); !decoded) return decoded;

    if (Status registered = Service->Register(request.Username, request.Password); !registered) {
        return AnswerFailure(c, registered.error(), kRegisterFailures);
    }
    return c.Message(200, "User registered");
}

}  // namespace tenvar::controller
