/*
 * Views the environment's own text without copying it; unset and empty look alike.
 */
#include "main/env.hpp"

#include <cstdlib>

namespace tenvar::app {

std::string_view EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

}  // namespace tenvar::app
