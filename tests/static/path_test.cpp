/*
 * Checks, by tables of cases, the functions that turn the rest of a URL path into a file key,
 * decide from an Accept-Encoding value whether gzip is acceptable, and look for an entity tag in
 * an If-None-Match value. A failing case prints its input.
 */
#include "static/path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "static/answer.hpp"

namespace tenvar::statics {
namespace path_test {

TEST(StaticFileKeyTest, DecodesSafePathsAndRefusesEveryWayOut) {
    struct Case {
        const char* rest;
        std::optional<std::string> key;
    };
    // A nullopt key means the path is refused; an empty rest is accepted and gives an empty key.
    // Escapes get no exemption: "%2e%2e/secret" spells "../secret" and is refused, and
    // "js%2fapi.js" is refused although "js/api.js" passes.
    const Case cases[] = {
        {"", ""},
        {"index.html", "index.html"},
        {"js/api.js", "js/api.js"},
        {"js/my%20view.js", "js/my view.js"},
        {"a+b.js", "a+b.js"},  // a path, not a query: '+' stays
        {"..", std::nullopt},
        {"js/../../etc/passwd", std::nullopt},
        {"%2e%2e/secret", std::nullopt},
        {".env", std::nullopt},
        {"js/.hidden", std::nullopt},
        {"js%2fapi.js", std::nullopt},
        {"js%5capi.js", std::nullopt},
        {"js\\api.js", std::nullopt},
        {"a%00b", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"js//api.js", std::nullopt},
        {"js/", std::nullopt},
        {"100%", std::nullopt},
        {"%4", std::nullopt},
        {"%zz", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(StaticFileKey(c.rest), c.key) << c.rest;
}

TEST(StaticAnswerTest, ReadsAcceptEncodingAndIfNoneMatch) {
    struct GzipCase {
        const char* accept_encoding;
        bool gzip;
    };
    // An explicit gzip entry outweighs the wildcard: "*" alone is true, but "gzip;q=0, *" is
    // false.
    const GzipCase gzip_cases[] = {
        {"gzip", true},
        {"br, GZIP;q=0.5", true},
        {"x-gzip", true},
        {"*", true},
        {"", false},
        {"br, deflate", false},
        {"gzip;q=0", false},
        {"*;q=0", false},
        {"gzip;q=0, *", false},
        {"identity, *;q=1", true},
    };
    for (const GzipCase& c : gzip_cases) EXPECT_EQ(AcceptsGzip(c.accept_encoding), c.gzip) << c.accept_encoding;

    struct TagCase {
        const char* if_none_match;
        bool lists;
    };
    // The comparison is weak: W/"abc" matches "abc".
    const TagCase tag_cases[] = {
        {R"("abc")", true}, {R"(W/"abc")", true}, {R"("x", "abc")", true},
        {"*", true},        {R"("abd")", false},  {"", false},
    };
    for (const TagCase& c : tag_cases)
        EXPECT_EQ(NoneMatchLists(c.if_none_match, R"("abc")"), c.lists) << c.if_none_match;
}

}  // namespace path_test
}  // namespace tenvar::statics
