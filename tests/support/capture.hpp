#pragma once

#include <string>

namespace tenvar::testing {

// Redirects a file descriptor (standard output by default) into a temporary
// file for as long as it lives; Text() reads what was written so far. Output
// of every thread of the process is caught, as the server writes from workers.
class CaptureFd {
  public:
    explicit CaptureFd(int fd = 1);
    ~CaptureFd();
    CaptureFd(const CaptureFd&) = delete;
    CaptureFd& operator=(const CaptureFd&) = delete;

    std::string Text() const;

  private:
    int fd_;
    int saved_;
    std::string path_;
};

}  // namespace tenvar::testing
