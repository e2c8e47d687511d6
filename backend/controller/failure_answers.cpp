/*
 * Picks a failure's reply from a handler's table and sends it.
 */
#include "controller/failure_answers.hpp"

#include <utility>

namespace tenvar::controller {

Reply ReplyTo(const Error& e, FailureTable table) {
    if (e.status != 0) return kHandBack;
    for (const FailureLine& line : table) {
        if (line.when.Matches(e)) return line.reply;
    }
    // Reached only when no line matched; the error is then handed back unchanged.
    return kHandBack;
}

Status AnswerFailure(web::Context& c, const Error& e, FailureTable table) {
    const Reply reply = ReplyTo(e, table);
    if (reply.status == 0) return Fail(e);
    return c.Error(reply.status, reply.text.empty() ? std::string_view(e.text) : reply.text);
}

}  // namespace tenvar::controller
