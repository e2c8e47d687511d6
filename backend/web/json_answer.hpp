#pragma once

#include "support/error.hpp"
#include "web/context.hpp"
#include "web/json_writer.hpp"

namespace tenvar::web {

// A JSON answer written into the request's body as it is made: the handler
// writes into Writer() and calls Flush() after each record, so a list of any
// length is never held whole (see Context::Write for when the answer starts).
class JsonAnswer {
  public:
    JsonAnswer(Context& c, int status);

    JsonWriter& Writer() { return writer_; }
    // Hands the text written so far to the answer; fails once the client is gone.
    Status Flush();

  private:
    Context& c_;
    JsonWriter writer_;
};

}  // namespace tenvar::web
