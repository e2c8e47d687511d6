#include "middleware/debug.hpp"

#include "support/log.hpp"

namespace tenvar::middleware {

Status PrintingDebugInfo(web::Context& c) {
    // The whole block goes out in one write, so the blocks of concurrent
    // requests never interleave.
    std::string block;
    block += "\n------------[Debug Info Start]---------------\n";
    block += "Servicing ";
    block += c.Method();
    block += ' ';
    block += c.Path();
    block += "..\n";
    // The printer runs before any route has matched, so no parameter is bound yet.
    block += "> req.params: \n";
    block += "> req.body: ";
    block += MaskedBody(c.Get("Content-Type"), c.Get("Content-Encoding"), c.Body());
    block += "\n------------[Debug Info End]---------------\n";
    WriteStdout(block);
    return c.Next();
}

}  // namespace tenvar::middleware
