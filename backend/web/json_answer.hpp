#pragma once

#include "codec/json_writer.hpp"
#include "support/error.hpp"
#include "web/context.hpp"

namespace tenvar::web {

// A JSON answer written into the request's body as it is made: the handler
// writes into Writer() and calls Flush() after each record, so a list of any
// length is never held whole (see Context::Write for when the answer starts).
class JsonAnswer {
  public:
    JsonAnswer(Context& c, int status);

    codec::JsonWriter& Writer() { return writer_; }
    // Hands the text written so far to the answer; fails once the client is gone.
    Status Flush();

  private:
    Context& c_;
    codec::JsonWriter writer_;
};

}  // namespace tenvar::web
