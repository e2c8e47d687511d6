#include "middleware/debug.hpp"

namespace tenvar::middleware {

// Placeholder until the debug printer lands.
Status PrintingDebugInfo(web::Context& c) { return c.Next(); }

}  // namespace tenvar::middleware
