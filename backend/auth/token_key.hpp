#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tenvar::auth {

// The key (SECRET_KEY) that signs the tokens this server issues and checks
// the ones it is shown. Built once where the settings are read and handed to
// the two parts that use it, the login service and the token guard, so no
// layer in between holds the key as text. Empty: no token is issued or
// accepted.
class TokenKey {
  public:
    explicit TokenKey(std::string text) : text_(std::move(text)) {}

    std::string_view Text() const { return text_; }

  private:
    std::string text_;
};

}  // namespace tenvar::auth
