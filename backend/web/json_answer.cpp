/*
 * Streams JSON through the writer's buffer, which Flush empties even when the write fails.
 */
#include "web/json_answer.hpp"

namespace tenvar::web {

JsonAnswer::JsonAnswer(Context& c, int status) : c_(c) { c_.BeginBody(status, "application/json"); }

Status JsonAnswer::Flush() {
    Status written = c_.Write(writer_.str());
    writer_.ClearText();
    return written;
}

}  // namespace tenvar::web
