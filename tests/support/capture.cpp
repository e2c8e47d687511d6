/*
 * The constructor keeps a duplicate of the descriptor for the destructor to put back; stdio is
 * flushed before each switch so that buffered text lands on the right side of it.
 */
#include "support/capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tenvar::testing {

CaptureFd::CaptureFd(int fd) : fd_(fd) {
    std::fflush(nullptr);
    char tmpl[] = "/tmp/tenvar-capture-XXXXXX";
    int file = ::mkstemp(tmpl);
    // By now mkstemp has replaced the X's with the actual name.
    path_ = tmpl;
    saved_ = ::dup(fd_);
    ::dup2(file, fd_);
    ::close(file);
}

CaptureFd::~CaptureFd() {
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    ::unlink(path_.c_str());
}

std::string CaptureFd::Text() const {
    std::fflush(nullptr);
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace tenvar::testing
