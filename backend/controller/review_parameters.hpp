#pragma once

#include <memory>
#include <string>

#include "services/review_parameters.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// The caller's own memory model: its weights, retention and fits.
class ReviewParametersController {
  public:
    explicit ReviewParametersController(std::shared_ptr<services::ReviewParametersService> service)
        : Service(std::move(service)) {}

    // GET /parameters
    Status GetParameters(web::Context& c);
    // POST /parameters/fit
    Status FitParameters(web::Context& c);
    // PUT /parameters {"retention": 0.70..0.99}
    Status SetRetention(web::Context& c);
    // DELETE /parameters
    Status ResetParameters(web::Context& c);

    std::shared_ptr<services::ReviewParametersService> Service;
};

}  // namespace tenvar::controller
