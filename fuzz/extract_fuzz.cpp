// Search result pages through the HTML parser and the result reader.
#include <cstdint>
#include <string_view>

#include "search/extract.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)tenvar::search::ExtractResults(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
