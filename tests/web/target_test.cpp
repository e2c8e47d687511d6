/*
 * Checks how a raw request target is split into a form, a path and a query, and which targets are
 * accepted for a given method. ParseTarget looks at the target alone; IsAcceptedTarget also takes
 * the method, because the asterisk form is valid for OPTIONS only. Both tests are tables, and each
 * failure message names the target concerned.
 */
#include "web/target.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tenvar::web {
namespace target_test {

using Form = Target::Form;

// For an invalid target both path and query are expected to be empty, so no part of a refused
// target is left to route by.
struct TargetCase {
    const char* target;
    Form form;
    const char* path;
    const char* query;
};

TEST(ParseTargetTest, SplitsEveryFormIntoPathAndQuery) {
    // The query starts at the first '?', and later ones belong to it: "/Tenvar/Books/?page=1&x=?"
    // gives "page=1&x=?". In the absolute form the host ends at the first '/' or '?', so a slash
    // inside the query does not start a path. The scheme is matched without case and must be http
    // or https, and the host must not be empty. A leading "//" stays part of the path and is not
    // read as a host.
    const TargetCase cases[] = {
        // Origin form: the path as sent up to the first '?'.
        {"/", Form::kOrigin, "/", ""},
        {"/tenvar/books", Form::kOrigin, "/tenvar/books", ""},
        {"/Tenvar/Books/?page=1&x=?", Form::kOrigin, "/Tenvar/Books/", "page=1&x=?"},
        {"/tenvar/books?", Form::kOrigin, "/tenvar/books", ""},
        {"//tenvar/books", Form::kOrigin, "//tenvar/books", ""},
        {"/%74envar/books", Form::kOrigin, "/%74envar/books", ""},
        // Absolute form: the path after the authority, "/" when there is none.
        {"http://example.com/tenvar/books?page=1", Form::kAbsolute, "/tenvar/books", "page=1"},
        {"HtTp://Example.com:8080/Tenvar/Books/", Form::kAbsolute, "/Tenvar/Books/", ""},
        {"https://127.0.0.1:443/tenvar/articles/username/bob", Form::kAbsolute, "/tenvar/articles/username/bob", ""},
        {"HTTPS://[::1]:8080/tenvar", Form::kAbsolute, "/tenvar", ""},
        {"http://user:pw@host/tenvar/books", Form::kAbsolute, "/tenvar/books", ""},
        {"http://host", Form::kAbsolute, "/", ""},
        {"http://host?q=/tenvar/books", Form::kAbsolute, "/", "q=/tenvar/books"},
        {"http://host/?q=1", Form::kAbsolute, "/", "q=1"},
        {"http://host//tenvar/books", Form::kAbsolute, "//tenvar/books", ""},
        // Asterisk form.
        {"*", Form::kAsterisk, "*", ""},
        // Anything else.
        {"", Form::kInvalid, "", ""},
        {"tenvar/books/1", Form::kInvalid, "", ""},
        {"tenvar/articles/username/bob", Form::kInvalid, "", ""},
        {"*/tenvar/books", Form::kInvalid, "", ""},
        {"**", Form::kInvalid, "", ""},
        {"?q=1", Form::kInvalid, "", ""},
        {"example.com:443", Form::kInvalid, "", ""},  // authority form (CONNECT's)
        {"ftp://host/tenvar/books", Form::kInvalid, "", ""},
        {"httpx://host/tenvar/books", Form::kInvalid, "", ""},
        {"ws://host/tenvar/books", Form::kInvalid, "", ""},
        {"http:/host/tenvar/books", Form::kInvalid, "", ""},
        {"http://", Form::kInvalid, "", ""},
        {"http:///tenvar/books", Form::kInvalid, "", ""},
        {"http://?q=1", Form::kInvalid, "", ""},
        {"http://ho\\st/tenvar/books", Form::kInvalid, "", ""},
        {"http://host#x/tenvar/books", Form::kInvalid, "", ""},
        {"http://ho\"st/tenvar", Form::kInvalid, "", ""},
        {" /tenvar/books", Form::kInvalid, "", ""},
    };
    for (const TargetCase& c : cases) {
        Target t = ParseTarget(c.target);
        EXPECT_EQ(t.form, c.form) << c.target;
        EXPECT_EQ(t.path, c.path) << c.target;
        EXPECT_EQ(t.query, c.query) << c.target;
    }
}

TEST(ParseTargetTest, AcceptsTheAsteriskWithOptionsOnly) {
    // Apart from the asterisk, the method plays no part in these rows: CONNECT with a path is
    // accepted, and CONNECT with "host:443" is refused because that form does not parse for any
    // method.
    struct Case {
        const char* method;
        const char* target;
        bool accepted;
    } cases[] = {
        {"OPTIONS", "*", true},
        {"GET", "*", false},
        {"HEAD", "*", false},
        {"POST", "*", false},
        {"options", "*", false},  // methods are case-sensitive
        {"GET", "/tenvar/books", true},
        {"OPTIONS", "/tenvar/books", true},
        {"GET", "http://host/tenvar/books", true},
        {"CONNECT", "/tenvar/books", true},
        {"CONNECT", "host:443", false},
        {"GET", "tenvar/books", false},
        {"OPTIONS", "tenvar/books", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsAcceptedTarget(c.method, c.target), c.accepted) << c.method << " " << c.target;
    }
}

}  // namespace target_test
}  // namespace tenvar::web
