#pragma once

#include <memory>
#include <string>

#include "services/review_parameters.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// The caller's own memory model: its weights, retention and fits.
class ReviewParametersController {
  public:
    // Callers are read from their tokens with `signing_key` (SECRET_KEY).
    ReviewParametersController(std::shared_ptr<services::ReviewParametersService> service, std::string signing_key)
        : Service(std::move(service)), signing_key_(std::move(signing_key)) {}

    // GET /parameters
    Status GetParameters(web::Context& c);
    // POST /parameters/fit
    Status FitParameters(web::Context& c);
    // PUT /parameters {"retention": 0.70..0.99}
    Status SetRetention(web::Context& c);
    // DELETE /parameters
    Status ResetParameters(web::Context& c);

    std::shared_ptr<services::ReviewParametersService> Service;

  private:
    std::string signing_key_;
};

}  // namespace tenvar::controller
