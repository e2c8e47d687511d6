#pragma once

namespace tenvar {

// Raises the soft limit on open files to the hard limit: every connection
// holds a descriptor, and a login shell's usual soft limit (1,024) would let
// a thousand idle or stalled clients lock everyone else out. Failure changes
// nothing and is not reported.
void RaiseOpenFileLimit();

}  // namespace tenvar
