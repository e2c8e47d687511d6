#include "controller/auth.hpp"

#include <string>

#include "web/json_writer.hpp"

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

    Result<std::string> token = Service->Login(request.Username, request.Password);
    if (!token) return Fail(std::move(token.error()));

    web::JsonWriter w;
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
        return c.Error(400, registered.error().text);
    }
    return c.Message(200, "User registered");
}

}  // namespace tenvar::controller
