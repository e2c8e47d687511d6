/*
 * Checks cursors that wrap a row key, the reading of limit and after from a raw query, and the
 * link to the next page. They form a loop: NextPageLink puts an encoded key into after, a client
 * sends it back, and ReadPaging decodes it again. Decoding is strict and refuses other spellings
 * of the same key. Reading a query has three outcomes: no paging asked, a valid request, or an
 * error with a fixed message.
 */
#include "controller/paging.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/base64url.hpp"

namespace tenvar::controller {
namespace paging_test {

TEST(PagingCursor, EveryKeyComesBackFromItsCursor) {
    // The extremes show that the full signed range fits, including the minimum, whose digits
    // without the sign exceed the maximum.
    for (int64_t key : {int64_t{1}, int64_t{0}, int64_t{-7}, int64_t{2500}, std::numeric_limits<int64_t>::max(),
                        std::numeric_limits<int64_t>::min()}) {
        const std::string cursor = EncodeCursor(key);
        // URL-safe characters and no padding sign, so a cursor can stand in a query without
        // percent-encoding.
        EXPECT_EQ(cursor.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << cursor;
        EXPECT_EQ(DecodeCursor(cursor), key) << cursor;
    }
}

TEST(PagingCursor, TextsThatAreNoCursorAreRefused) {
    // 9223372036854775808 is one above the largest int64_t. "id:12" is five bytes and encodes to
    // seven characters, so one "=" would be its regular padding and is refused all the same. Five
    // characters of a cursor leave a single one after the first group of four, too few bits for a
    // byte.
    const std::string not_cursors[] = {
        "",
        "!!",
        "MTIz",                                     // "123": no prefix
        EncodeBase64Url("id:"),                     // no key
        EncodeBase64Url("id:12a"),                  // not a number
        EncodeBase64Url("id:+12"),                  // not as the server writes it
        EncodeBase64Url("id:0012"),                 //
        EncodeBase64Url("id:9223372036854775808"),  // out of range
        EncodeBase64Url("id:12") + "=",             // padded
        EncodeBase64Url("book:12"),                 // another shape
        EncodeCursor(12).substr(0, 5),              // cut short
    };
    for (const std::string& text : not_cursors) EXPECT_FALSE(DecodeCursor(text)) << text;
}

TEST(PagingQuery, WhatAQueryAsks) {
    const std::string after = EncodeCursor(42);
    struct Case {
        std::string query;
        bool paged;
        std::size_t limit;
        std::optional<int64_t> after;
    };
    // Leading zeros are accepted in limit though not in a cursor. In "query=limit" the word is a
    // value and not a key, so no paging is asked.
    const Case cases[] = {
        {"", false, 0, {}},
        {"x=1&query=limit", false, 0, {}},
        {"limit=5", true, 5, {}},
        {"limit=1000", true, 1000, {}},
        {"limit=007", true, 7, {}},
        {"x=1&&limit=1&y", true, 1, {}},
        {"l%69mit=3", true, 3, {}},  // keys are decoded too
        {"limit=%32", true, 2, {}},
        {"limit=10&after=" + after, true, 10, 42},
        {"after=" + after + "&limit=10", true, 10, 42},
    };
    for (const Case& c : cases) {
        // Two layers: the Result fails on bad parameters, while the optional inside is empty when
        // no paging was asked. Both are asserted before the request is read.
        Result<std::optional<models::PageRequest>> read = ReadPaging(c.query);
        ASSERT_TRUE(read) << c.query << ": " << read.error().text;
        ASSERT_EQ(read->has_value(), c.paged) << c.query;
        if (!c.paged) continue;
        EXPECT_EQ((*read)->limit, c.limit) << c.query;
        EXPECT_EQ((*read)->after, c.after) << c.query;
    }
}

TEST(PagingQuery, BadParametersAreRefusedWithTheirMessage) {
    const std::string after = EncodeCursor(42);
    struct Case {
        std::string query;
        std::string_view message;
    };
    // A repeated parameter is refused even when both values agree. "limit=%205" decodes to a space
    // and 5, which is refused. For after without limit, the complaint about the limit wins even if
    // the cursor is empty.
    const Case cases[] = {
        {"limit=", kBadLimit},
        {"limit", kBadLimit},
        {"limit=0", kBadLimit},
        {"limit=1001", kBadLimit},
        {"limit=-1", kBadLimit},
        {"limit=+5", kBadLimit},
        {"limit=5.0", kBadLimit},
        {"limit=%205", kBadLimit},
        {"limit=abc", kBadLimit},
        {"limit=99999999999999999999999", kBadLimit},
        {"limit=5&limit=5", kBadLimit},
        {"limit=5&after=", kBadAfter},
        {"limit=5&after=nonsense", kBadAfter},
        {"limit=5&after=" + after + "&after=" + after, kBadAfter},
        {"after=" + after, kAfterWithoutLimit},
        {"after=", kAfterWithoutLimit},
    };
    for (const Case& c : cases) {
        Result<std::optional<models::PageRequest>> read = ReadPaging(c.query);
        ASSERT_FALSE(read) << c.query;
        EXPECT_EQ(read.error().kind, Error::Kind::kInvalidInput) << c.query;
        EXPECT_EQ(read.error().text, c.message) << c.query;
    }
}

TEST(PagingLink, NextPageKeepsPathAndQueryAndSetsAfter) {
    const std::string after = EncodeCursor(7);
    struct Case {
        std::string path;
        std::string query;
        std::string link;
    };
    // A "%" counts as an escape when two hex digits follow: "%41" stays, while "%zz" and a closing
    // "%" become "%25zz" and "%25". The é turns into its two UTF-8 bytes. An after already in the
    // query is replaced, since ReadPaging refuses two of them.
    const Case cases[] = {
        {"/tenvar/articles", "limit=7", "</tenvar/articles?limit=7&after=" + after + ">; rel=\"next\""},
        {"/tenvar/articles", "limit=7&after=" + EncodeCursor(3),
         "</tenvar/articles?limit=7&after=" + after + ">; rel=\"next\""},
        // Other parameters stay as sent, in their order; empty ones go.
        {"/tenvar/books/", "x=a+b&&limit=2&y=%41",
         "</tenvar/books/?x=a+b&limit=2&y=%41&after=" + after + ">; rel=\"next\""},
        // An encoded key of after is after too.
        {"/tenvar/books", "%61fter=zz&limit=2", "</tenvar/books?limit=2&after=" + after + ">; rel=\"next\""},
        // What a URI cannot hold is encoded; escapes already there stay.
        {"/tenvar/articles/name/a%20b", "limit=1&q=<x>\"|\\ é#",
         "</tenvar/articles/name/a%20b?limit=1&q=%3Cx%3E%22%7C%5C%20%C3%A9%23&after=" + after + ">; rel=\"next\""},
        {"/tenvar/articles/name/100%", "limit=1&p=%zz",
         "</tenvar/articles/name/100%25?limit=1&p=%25zz&after=" + after + ">; rel=\"next\""},
    };
    for (const Case& c : cases) EXPECT_EQ(NextPageLink(c.path, c.query, 7), c.link) << c.path << "?" << c.query;
}

}  // namespace paging_test
}  // namespace tenvar::controller
