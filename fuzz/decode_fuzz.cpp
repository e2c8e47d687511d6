// Request bodies of every content type into the article record.
#include <cstdint>
#include <string_view>

#include "codec/decode.hpp"
#include "models/articles.hpp"

// The first byte picks the content type and the rest is the body, so a leading byte of 5 gives 5 %
// 4 = 1, the URL-encoded form. Empty input has no such byte, and size - 1 would wrap.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr std::string_view kTypes[] = {"application/json", "application/x-www-form-urlencoded",
                                                  "multipart/form-data; boundary=b", "text/xml"};
    if (size == 0) return 0;
    std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    tenvar::models::Articles article;
    (void)tenvar::codec::DecodeBody(kTypes[data[0] % 4], "", body, &article,
                                    tenvar::models::Describe<tenvar::models::Articles>());
    return 0;
}
