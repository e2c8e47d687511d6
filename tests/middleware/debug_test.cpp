/*
 * Checks that the debug printer shows requests without showing passwords. MaskedBody decompresses
 * a body and replaces password values according to its content type; ShownBody adds the route, and
 * on routes that carry passwords it replaces a body of a type it cannot mask with a byte count.
 * PrintingDebugInfo is the middleware that prints the result and passes the request on. The tests
 * follow these layers from the inside out, ending with a small application whose output is
 * captured.
 */
#include "middleware/debug.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/capture.hpp"
#include "support/compress.hpp"
#include "web/router.hpp"

namespace tenvar::middleware {
namespace debug_test {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kForm = "application/x-www-form-urlencoded";

// Shared by two tests. The one for unreadable bodies leaves expected empty and does not compare
// it, since it searches the output instead.
struct MaskCase {
    const char* what;
    std::string_view content_type;
    std::string body;
    std::string expected;
};

// A name matches as a whole, ignoring case and underscores: Old_Password is masked, user_password
// and passwords are not. In a form key the bracketed part counts, so user[password] matches. Names
// are compared after unescaping but printed as they were received, and the mask has the same
// length whatever the value.
TEST(MaskedBody, HidesPasswordValuesOnly) {
    const MaskCase cases[] = {
        {"login body", kJson, R"({"username":"bob","password":"s3cret"})",
         R"({"username":"bob","password":"********"})"},
        {"any case and underscores, white space kept", "application/json; charset=utf-8",
         "{ \"Old_Password\" : \"a\",\n \"NEWPASSWORD\":\"b\", \"pass_word\": 1 }",
         "{ \"Old_Password\" : \"********\",\n \"NEWPASSWORD\":\"********\", \"pass_word\": \"********\" }"},
        {"at any depth, any value type", kJson,
         R"({"user":{"password":{"x":[1,"}"]}},"list":[{"new_password":null},{"oldPassword":true}]})",
         R"({"user":{"password":"********"},"list":[{"new_password":"********"},{"oldPassword":"********"}]})"},
        {"escaped member name", kJson, R"({"pass\u0077ord":"s3cret"})", R"({"pass\u0077ord":"********"})"},
        {"the word as a value stays", kJson, R"({"field":"password","x":["password"]})",
         R"({"field":"password","x":["password"]})"},
        {"other names stay", kJson, R"({"user_password":"x","passwords":"y"})",
         R"({"user_password":"x","passwords":"y"})"},
        {"vendor JSON type", "application/vnd.api+json", R"({"password":"s3cret"})", R"({"password":"********"})"},
        {"form body", kForm, "username=bob&password=s3cret", "username=bob&password=********"},
        {"form names of the password change", kForm, "oldpassword=a&NewPassword=b&old_password=c&x=d",
         "oldpassword=********&NewPassword=********&old_password=********&x=d"},
        {"nested and escaped form keys", kForm, "user[password]=a&pass%77ord=b&password",
         "user[password]=********&pass%77ord=********&password"},
        {"other content types as received", "text/plain", "password=s3cret", "password=s3cret"},
        {"no content type", "", R"({"password":"s3cret"})", R"({"password":"s3cret"})"},
        {"empty body", kJson, "", ""},
        {"XML element", "application/xml", "<login><user>bob</user><Password>s3<b>c</b>ret</Password></login>",
         "<login><user>bob</user><Password>********</Password></login>"},
        {"multipart field", "multipart/form-data; boundary=XX",
         "--XX\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\nbob\r\n"
         "--XX\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\ns3cret\r\n--XX--\r\n",
         "--XX\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\nbob\r\n"
         "--XX\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\n********\r\n--XX--\r\n"},
    };
    for (const MaskCase& c : cases) {
        // The empty second argument is the content encoding: the body is taken as it stands, with
        // nothing to decompress.
        EXPECT_EQ(MaskedBody(c.content_type, "", c.body), c.expected) << c.what;
    }
}

// When the syntax breaks, the end of a password value cannot be found, so the output must hide
// whatever might belong to it.
TEST(MaskedBody, UnreadableBodiesNeverShowThePassword) {
    const MaskCase cases[] = {
        {"unterminated", kJson, R"({"username":"bob","password":"s3cret)", ""},
        {"missing colon", kJson, R"({"username":"bob","password" "s3cret"})", ""},
        {"quote inside the value", kJson, R"({"password":"s3"cret"})", ""},
        {"single quotes", kJson, R"({'password':'s3cret'})", ""},
        {"bare key", kJson, R"({password: s3cret})", ""},
        {"broken key", kJson, R"({"a":"b", "password:"s3cret"})", ""},
        {"broken XML", "text/xml", "<login><password>s3cret</login>", ""},
        {"broken multipart", "multipart/form-data; boundary=XX",
         "--XX\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\ns3cret", ""},
    };
    for (const MaskCase& c : cases) {
        std::string shown = MaskedBody(c.content_type, "", c.body);
        // The search is for "s3" and not the whole secret, because one case has a quote in the
        // middle of it: s3"cret would slip past a search for s3cret.
        EXPECT_EQ(shown.find("s3"), std::string::npos) << c.what << ": " << shown;
        // The mask has to be there too, so an empty output does not pass.
        EXPECT_NE(shown.find("********"), std::string::npos) << c.what << ": " << shown;
    }
    // The part before the first password name still shows.
    EXPECT_EQ(MaskedBody(kJson, "", R"({"username":"bob","password":"s3cret)"),
              R"({"username":"bob","password********)");
}

TEST(MaskedBody, ShowsTheBodyDecompressed) {
    // Masking has to work on the decompressed text; the compressed bytes contain no readable
    // member names to look for.
    EXPECT_EQ(MaskedBody(kJson, "gzip", testing::Gzip(R"({"password":"s3cret","a":1})")),
              R"({"password":"********","a":1})");
    // Plain text is not masked, yet it is still shown decompressed.
    EXPECT_EQ(MaskedBody("text/plain", "br", testing::Brotli("hello")), "hello");
    // A body that cannot be decompressed shows as the decompressor's message.
    std::string shown = MaskedBody(kJson, "gzip", R"({"password":"s3cret"})");
    // The body claims gzip but is plain JSON. Falling back to the received bytes would print the
    // password.
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
    EXPECT_FALSE(shown.empty());
}

TEST(MaskedBody, DeeplyNestedBodiesAreHandled) {
    // No password name occurs here, so the text comes back unchanged although its brackets are
    // never closed.
    std::string deep(100000, '[');
    EXPECT_EQ(MaskedBody(kJson, "", deep), deep);
    // This one is well formed, with the password below 50000 arrays. A reader that recursed once
    // per level could run out of stack before reaching it.
    std::string valid = std::string(50000, '[') + R"({"password":"s3cret"})" + std::string(50000, ']');
    EXPECT_EQ(MaskedBody(kJson, "", valid).find("s3cret"), std::string::npos);
}

// Password elements nested as deep as a body of the largest accepted size
// allows: each byte is looked at a bounded number of times, so this answers
// at once instead of holding the request for hours.
TEST(MaskedBody, DeeplyNestedPasswordElementsAreHandled) {
    // An opening and a closing tag take 10 + 11 bytes, so 190000 pairs make 3990000 bytes.
    constexpr int kDepth = 190000;  // about 4 MiB of tags
    std::string xml;
    for (int i = 0; i < kDepth; ++i) xml += "<password>";
    xml += "s3cret";
    for (int i = 0; i < kDepth; ++i) xml += "</password>";
    // The outermost element is masked as a whole, so a single pair of tags is left of all the
    // levels.
    EXPECT_EQ(MaskedBody("application/xml", "", xml), "<password>********</password>");

    // The inner closing tag must not end the masking: the hidden part runs to the tag that matches
    // the outer element. After that, text shows again, as keep does, until the next password
    // element.
    const std::string siblings = "<a><password>x<password>y</password></password><b>keep</b><Password>z</Password></a>";
    EXPECT_EQ(MaskedBody("text/xml", "", siblings),
              "<a><password>********</password><b>keep</b><Password>********</Password></a>");
}

// On a password route, a type without a masking rule is replaced by its size and the type as sent.
// JSON and form bodies still go through masking there, and an empty body stays empty. The route
// must match exactly: /tenvar/auth/login/x is not a password route.
TEST(ShownBody, PasswordRoutesHideWhatCannotBeMasked) {
    const std::string login = R"({"username":"bob","password":"s3cret"})";
    struct Case {
        const char* what;
        std::string_view routing_path;
        std::string_view content_type;
        std::string body;
        std::string expected;
    } cases[] = {
        {"JSON as text/plain to login", "/tenvar/auth/login", "text/plain", login,
         "[" + std::to_string(login.size()) + " bytes of text/plain not shown]"},
        {"content type as sent", "/tenvar/auth/register", "Text/Plain; charset=UTF-8", "password=s3cret",
         "[15 bytes of Text/Plain; charset=UTF-8 not shown]"},
        {"no content type", "/tenvar/users/update", "", "oldpassword=s3cret",
         "[18 bytes of undeclared type not shown]"},
        {"unknown type", "/tenvar/auth/login", "application/octet-stream", "s3cret",
         "[6 bytes of application/octet-stream not shown]"},
        {"empty body: nothing to hide", "/tenvar/auth/login", "text/plain", "", ""},
        {"JSON is masked as before", "/tenvar/auth/login", kJson, login, R"({"username":"bob","password":"********"})"},
        {"form is masked as before", "/tenvar/users/update", kForm, "oldpassword=s3cret", "oldpassword=********"},
        {"unreadable JSON as before", "/tenvar/auth/login", kJson, R"({"password":"s3cret)", R"({"password********)"},
        {"other routes print as received", "/tenvar/books", "text/plain", login, login},
        {"a route below is another route", "/tenvar/auth/login/x", "text/plain", "s3cret", "s3cret"},
        {"users/delete carries no password", "/tenvar/users/delete", "text/plain", "s3cret", "s3cret"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShownBody(c.routing_path, c.content_type, "", c.body), c.expected) << c.what;
    }
    // The count is of the bytes received, before any decompression.
    const std::string zipped = testing::Gzip(login);
    // The expected number is the size of the compressed bytes, which differs from the 37 bytes of
    // the JSON inside.
    EXPECT_EQ(ShownBody("/tenvar/auth/login", "text/plain", "gzip", zipped),
              "[" + std::to_string(zipped.size()) + " bytes of text/plain not shown]");
}

// The printer on a group, as the application installs it.
class DebugPrinterTest : public ::testing::Test {
  protected:
    // The printer is installed on /tenvar and again on the /auth group inside it. A login request
    // therefore passes through it twice, a request for a book once. The handlers record that the
    // request got past the printer.
    DebugPrinterTest() {
        web::Router api = app_.Group("/tenvar");
        api.Use(PrintingDebugInfo);
        web::Router auth = api.Group("/auth");
        auth.Use(PrintingDebugInfo);
        auth.Post("/login", [this](web::Context& c) {
            reached_ = true;
            return c.SendText(200, "ok");
        });
        api.Get("/books/:id", [this](web::Context& c) {
            reached_ = true;
            return c.SendText(200, "ok");
        });
    }

    std::string Print(std::string method, std::string target, web::HeaderList headers, std::string body) {
        // The capture has to exist before Handle runs, or the printed block would go to the real
        // output and Text would miss it.
        testing::CaptureFd out;
        web::Context c(app_, web::Request{std::move(method), std::move(target), std::move(headers), std::move(body)});
        app_.Handle(c);
        status_ = c.response().status;
        return out.Text();
    }

    web::App app_;
    // Print does not reset this. It starts false in every test because GoogleTest builds a new
    // fixture object for each one.
    bool reached_ = false;
    int status_ = 0;
};

TEST_F(DebugPrinterTest, PrintsTheBlockAndHandsTheRequestOn) {
    std::string out = Print("GET", "/tenvar/Books/7/?q=1", {}, "");
    // The path is printed as the client spelled it, with its capital letter and trailing slash but
    // without the query. The params line stays empty although the route has an :id.
    EXPECT_EQ(out,
              "\n------------[Debug Info Start]---------------\n"
              "Servicing GET /tenvar/Books/7/..\n"
              "> req.params: \n"
              "> req.body: \n"
              "------------[Debug Info End]---------------\n");
    // The request must reach its handler even though the printed path and the registered route
    // differ in case and in the trailing slash.
    EXPECT_TRUE(reached_);
    EXPECT_EQ(status_, 200);
}

TEST_F(DebugPrinterTest, PrintsTheMaskedBody) {
    // The fixture registers no handler for this path. The group's printer runs all the same, so
    // the body is printed and has to be masked.
    std::string out = Print("POST", "/tenvar/users/update", {{"Content-Type", "application/json"}},
                            R"({"username":"bob","password":"s3cret"})");
    // The line breaks on both sides tie the match to the complete body line, with nothing before
    // or after the masked JSON.
    EXPECT_NE(out.find("\n> req.body: {\"username\":\"bob\",\"password\":\"********\"}\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("s3cret"), std::string::npos);
}

TEST_F(DebugPrinterTest, InstalledTwiceItPrintsTwice) {
    std::string out = Print("POST", "/tenvar/auth/login", {{"Content-Type", "application/x-www-form-urlencoded"}},
                            "username=bob&password=s3cret");
    std::string block =
        "\n------------[Debug Info Start]---------------\n"
        "Servicing POST /tenvar/auth/login..\n"
        "> req.params: \n"
        "> req.body: username=bob&password=********\n"
        "------------[Debug Info End]---------------\n";
    // The two blocks are identical and follow one another, one from each group, so the body is
    // masked both times.
    EXPECT_EQ(out, block + block);
    EXPECT_TRUE(reached_);
}

TEST_F(DebugPrinterTest, HidesAnUnmaskableBodyOnEverySpellingOfAPasswordRoute) {
    // These spellings name the same route: another case with a trailing slash, and an absolute URL
    // with a query. A comparison with the raw target would miss the last two and print the body.
    for (const char* target : {"/tenvar/auth/login", "/TENVAR/Auth/Login/", "http://host/tenvar/auth/login?x=1"}) {
        std::string out = Print("POST", target, {{"Content-Type", "text/plain"}}, R"({"password":"s3cret"})");
        EXPECT_EQ(out.find("s3cret"), std::string::npos) << target << ": " << out;
        // {"password":"s3cret"} is 21 bytes long.
        EXPECT_NE(out.find("\n> req.body: [21 bytes of text/plain not shown]\n"), std::string::npos) << out;
    }
}

// The path is outside /tenvar, where the printer is installed, so the captured output is empty.
TEST_F(DebugPrinterTest, PrintsNothingOutsideItsGroup) { EXPECT_EQ(Print("GET", "/elsewhere", {}, ""), ""); }

}  // namespace debug_test
}  // namespace tenvar::middleware
