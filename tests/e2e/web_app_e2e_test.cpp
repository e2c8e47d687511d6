// The web app's files over real HTTP: with WEB_APP on, a small folder made
// here is served under /app/; with it off, /app/ is a path like any other.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "codec/decode.hpp"
#include "support/http_client.hpp"
#include "support/pg.hpp"
#include "support/process.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace web_app_e2e_test {

namespace fs = std::filesystem;

// Written only to files beside web/, so finding this text in an answer means that a file outside
// the folder was served.
constexpr std::string_view kSecret = "classified bytes";
constexpr std::string_view kIndex = "<!doctype html><title>app</title><p>index</p>";

// Makes missing parent folders first, so js/main.js needs no separate step. Binary mode keeps the
// bytes exactly as given, which the body comparisons need.
void WriteFile(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Gives an empty string when times is 0 or less. The style sheet is 20 characters repeated 40
// times, 800 bytes, which leaves gzip something to gain.
std::string Repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// web/ holds the app; beside it lies a folder the app must never reach.
struct AppFolder {
    AppFolder() : base(MakeTempDir()), root(base / "web") {
        WriteFile(root / "index.html", kIndex);
        WriteFile(root / "style.css", Repeat("body { margin: 0; }\n", 40));
        WriteFile(root / "js" / "main.js", "export const x = 1;\n");
        WriteFile(root / "openapi.yaml", "openapi: 3.1.0\n");
        WriteFile(root / "data.json", "{}");
        WriteFile(root / "logo.svg", "<svg/>");
        WriteFile(root / "blob.bin", "\x01\x02");
        WriteFile(root / "Upper.TXT", "upper");
        WriteFile(root / "a b.txt", "spaced");
        WriteFile(root / ".env", "SECRET_KEY=hidden");
        WriteFile(base / "secret.txt", kSecret);
        WriteFile(base / "outside" / "deep.txt", kSecret);
        // The first two links lead out of web/ and must answer 404. The third points to a file
        // inside it and is served with that file's content.
        fs::create_symlink(base / "secret.txt", root / "leak.txt");
        fs::create_symlink(base / "outside", root / "out");
        fs::create_symlink(root / "style.css", root / "alias.css");
    }
    ~AppFolder() {
        // The error_code form does not throw, and an exception leaving a destructor would end the
        // test run. remove_all deletes the links themselves and does not follow them.
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    // Must stay ahead of root, which is built from it: members are initialised in the order they
    // are declared.
    fs::path base;
    fs::path root;
};

// Sets the web app's settings for the app built next, and clears them after.
struct WebAppEnv {
    // The variables belong to the whole test process, so the settings apply to any app built while
    // this object lives, and two such objects must not overlap.
    explicit WebAppEnv(const fs::path& dir) {
        ::setenv("WEB_APP", "on", 1);
        ::setenv("WEB_APP_DIR", dir.c_str(), 1);
    }
    // Removes the variables and does not bring back values they had before.
    ~WebAppEnv() {
        ::unsetenv("WEB_APP");
        ::unsetenv("WEB_APP_DIR");
    }
};

// The member order matters. The folder must exist before its path is put in the environment, and
// the environment must be set before the app is built. Destruction runs in reverse, so the app is
// gone before its files are deleted.
class WebAppTest : public ::testing::Test {
  protected:
    AppFolder folder_;
    WebAppEnv env_{folder_.root};
    TestApp app_;
};

TEST_F(WebAppTest, FilesComeWithTheirTypeAndValidators) {
    struct {
        std::string target;
        std::string type;
        std::string body;
    } cases[] = {
        {"/app/index.html", "text/html; charset=utf-8", std::string(kIndex)},
        {"/app/style.css", "text/css; charset=utf-8", Repeat("body { margin: 0; }\n", 40)},
        {"/app/js/main.js", "text/javascript; charset=utf-8", "export const x = 1;\n"},
        {"/app/openapi.yaml", "application/yaml", "openapi: 3.1.0\n"},
        {"/app/data.json", "application/json", "{}"},
        {"/app/logo.svg", "image/svg+xml", "<svg/>"},
        {"/app/blob.bin", "application/octet-stream", "\x01\x02"},
        {"/app/Upper.TXT", "text/plain; charset=utf-8", "upper"},
        {"/app/a%20b.txt", "text/plain; charset=utf-8", "spaced"},
        {"/APP/js/main.js?v=2", "text/javascript; charset=utf-8", "export const x = 1;\n"},
        {"/app/alias.css", "text/css; charset=utf-8", Repeat("body { margin: 0; }\n", 40)},
    };
    // The last rows of the table go beyond plain types: an upper-case extension and an upper-case
    // /APP still match, %20 is decoded to a blank, a query is ignored, and a link inside the
    // folder takes its type from its own name.
    for (const auto& c : cases) {
        HttpResponse r = app_.Request("GET", c.target);
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.Header("Content-Type"), c.type) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
        EXPECT_EQ(r.Header("Content-Encoding"), "") << c.target;
        // A strong tag starts with the quote itself; a weak one would start with W/.
        EXPECT_EQ(r.Header("ETag").front(), '"') << c.target;
        EXPECT_NE(r.Header("Last-Modified").find(" GMT"), std::string::npos) << c.target;
        EXPECT_EQ(r.Header("Cache-Control"), "no-cache") << c.target;
        EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << c.target;
    }
}

TEST_F(WebAppTest, HeadHasTheHeadersOfGetAndNoBody) {
    HttpResponse get = app_.Request("GET", "/app/js/main.js");
    HttpClient client(app_.port());
    // Sent raw and read as a HEAD answer: it states a length but no body follows, so a reader must
    // not wait for those bytes.
    ASSERT_TRUE(client.SendRaw("HEAD /app/js/main.js HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::optional<HttpResponse> head = client.ReadResponse(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->body, "");
    // The length is that of the body GET would send, although none comes here.
    EXPECT_EQ(head->Header("Content-Length"), std::to_string(get.body.size()));
    EXPECT_EQ(head->Header("ETag"), get.Header("ETag"));
    EXPECT_EQ(head->Header("Content-Type"), get.Header("Content-Type"));
}

TEST_F(WebAppTest, ACurrentCopyGets304) {
    // The tag and date of this answer feed the table, so the cases hold whatever the file's real
    // time is.
    HttpResponse first = app_.Request("GET", "/app/style.css");
    std::string etag = first.Header("ETag");
    std::string modified = first.Header("Last-Modified");
    struct {
        HeaderList headers;
        int status;
    } cases[] = {
        {{{"If-None-Match", etag}}, 304},
        {{{"If-None-Match", "\"other\", " + etag}}, 304},
        {{{"If-None-Match", "W/" + etag}}, 304},
        {{{"If-None-Match", "*"}}, 304},
        {{{"If-None-Match", "\"other\""}}, 200},
        {{{"If-Modified-Since", modified}}, 304},
        {{{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}, 200},
        {{{"If-Modified-Since", "yesterday"}}, 200},
        // The tag decides when both are sent.
        {{{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, 200},
    };
    // The table fixes how validators are compared. A tag matches anywhere in a list, also in its
    // weak W/ form, and "*" matches any existing file. A date that cannot be parsed is ignored, so
    // "yesterday" gets the full file with 200.
    for (const auto& c : cases) {
        HttpResponse r = app_.Request("GET", "/app/style.css", "", c.headers);
        EXPECT_EQ(r.status, c.status) << c.headers.front().second;
        // A 304 carries no body and no length, but repeats the tag and the caching rule so the
        // client can refresh its stored copy.
        if (c.status == 304) {
            EXPECT_EQ(r.body, "");
            EXPECT_EQ(r.Header("Content-Length"), "");
            EXPECT_EQ(r.Header("ETag"), etag);
            EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
        }
    }
}

TEST_F(WebAppTest, GzipWhenAcceptedWithItsOwnTag) {
    // Requested without Accept-Encoding, as the body and tag that the encoded answers are measured
    // against.
    HttpResponse plain = app_.Request("GET", "/app/style.css");
    struct {
        std::string accept;
        bool gzip;
    } cases[] = {
        {"gzip", true}, {"br, gzip;q=0.5", true}, {"*", true},         {"GZIP", true}, {"gzip;q=0", false},
        {"br", false},  {"*, gzip;q=0", false},   {"identity", false},
    };
    // The name is matched in any case, and a q of 0 refuses it. "*" accepts gzip, but an entry
    // naming gzip outranks it, so "*, gzip;q=0" gets the plain file. "br, gzip;q=0.5" gets gzip,
    // even at the lower weight.
    for (const auto& c : cases) {
        HttpResponse r = app_.Request("GET", "/app/style.css", "", {{"Accept-Encoding", c.accept}});
        EXPECT_EQ(r.status, 200) << c.accept;
        // Expected on the plain answer too. Without it a shared cache could hand the stored plain
        // or gzip form to a client that asked for the other.
        EXPECT_EQ(r.Header("Vary"), "Accept-Encoding") << c.accept;
        if (!c.gzip) {
            EXPECT_EQ(r.Header("Content-Encoding"), "") << c.accept;
            EXPECT_EQ(r.body, plain.body) << c.accept;
            continue;
        }
        EXPECT_EQ(r.Header("Content-Encoding"), "gzip") << c.accept;
        EXPECT_LT(r.body.size(), plain.body.size());
        EXPECT_NE(r.Header("ETag"), plain.Header("ETag")) << "one tag per representation";
        // The compressed bytes are not compared directly, only what they unpack to, so the
        // compression level may change without breaking the test.
        Result<std::string> unpacked = codec::DecompressBody("gzip", r.body);
        ASSERT_TRUE(unpacked) << c.accept;
        EXPECT_EQ(*unpacked, plain.body);

        HttpResponse again = app_.Request("GET", "/app/style.css", "",
                                          {{"Accept-Encoding", c.accept}, {"If-None-Match", r.Header("ETag")}});
        // The gzip form's own tag must be recognised when the same encoding is asked for again.
        EXPECT_EQ(again.status, 304) << c.accept;
    }
    // A file too small to gain from compression goes as it is, without Vary.
    HttpResponse small = app_.Request("GET", "/app/data.json", "", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(small.Header("Content-Encoding"), "");
    EXPECT_EQ(small.body, "{}");
}

TEST_F(WebAppTest, PathsThatNameNoFileGetTheIndex) {
    // Such a path may be a page that the app's own script resolves, so it gets the index with 200
    // and not a 404. This holds also for a folder (/app/js), a missing file with an extension, and
    // a file name followed by a slash.
    for (const char* target : {"/app", "/app/", "/app/articles/12", "/app/study?x=1", "/app/js", "/app/js/",
                               "/app/missing.css", "/app/index.html/"}) {
        HttpResponse r = app_.Request("GET", target);
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8") << target;
        EXPECT_EQ(r.body, kIndex) << target;
    }
}

TEST_F(WebAppTest, EveryWayOutOfTheFolderIs404) {
    // A refused path must give 404 and not fall back to the index. The list covers dot segments,
    // plain and escaped in either case, escaped slashes and backslashes, a NUL, doubled slashes,
    // dot files, links that lead out, and broken escapes. The form alone is enough: js%2Fmain.js
    // is refused although js/main.js exists.
    for (const char* target : {
             "/app/../secret.txt",
             "/app/js/../../secret.txt",
             "/app/%2e%2e/secret.txt",
             "/app/%2E%2e/secret.txt",
             "/app/.%2e/secret.txt",
             "/app/..%2fsecret.txt",
             "/app/js%2f..%2f..%2fsecret.txt",
             "/app/js%2Fmain.js",
             "/app/..%5csecret.txt",
             "/app/..\\secret.txt",
             "/app/js%5cmain.js",
             "/app/index.html%00",
             "/app/%00",
             "/app//etc/passwd",
             "/app/%2fetc/passwd",
             "/app/./index.html",
             "/app/.env",
             "/app/%2eenv",
             "/app/leak.txt",
             "/app/out/deep.txt",
             "/app/out",
             "/app/bad%zzescape",
             "/app/trailing%2",
         }) {
        HttpResponse r = app_.Request("GET", target);
        EXPECT_EQ(r.status, 404) << target;
        // rfind with position 0 tests only the start of the text, so this is a prefix check. The
        // rest of the body is left open, as it depends on the path.
        EXPECT_EQ(r.body.rfind("Cannot GET /app/", 0), 0u) << target << ": " << r.body;
        EXPECT_EQ(r.body.find(kSecret), std::string::npos) << target;
        EXPECT_EQ(r.body.find("SECRET_KEY"), std::string::npos) << target;
    }
}

TEST_F(WebAppTest, TheApiAndOtherPathsAnswerAsBefore) {
    EXPECT_EQ(app_.Request("GET", "/tenvar/books").body, R"({"error":"Missing JWT token"})");
    // The path begins with the same letters as /app but is another segment, so the web app must
    // not claim it.
    HttpResponse other = app_.Request("GET", "/application");
    EXPECT_EQ(other.status, 404);
    EXPECT_EQ(other.body, "Cannot GET /application");
    // Under /app the path is known and only the method is wrong, hence 405 with the allowed
    // methods and not 404.
    HttpResponse post = app_.Request("POST", "/app/index.html");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.Header("Allow"), "GET, HEAD");
}

TEST(WebAppOffTest, AppPathsAnswerLikeAnyOtherPath) {
    ::unsetenv("WEB_APP");
    // Built after the variable is cleared, because the setting has to be off when the app is made.
    TestApp app;
    for (const char* path : {"/app/", "/app/index.html", "/app/../secret"}) {
        HttpResponse r = app.Request("GET", path);
        // The same path under a prefix that nothing serves gives the reference for how an unknown
        // path is answered.
        HttpResponse elsewhere = app.Request("GET", std::string("/elsewhere") + path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, "Cannot GET " + std::string(path));
        EXPECT_EQ(r.Header("Content-Type"), elsewhere.Header("Content-Type"));
        EXPECT_EQ(r.Header("ETag"), "");
    }
}

TEST(WebAppSettingsTest, AnUnusableSettingStopsStartUp) {
    storage::Config db = FreshDatabase();
    // The folder above it is real but this entry is never created, so the setting names something
    // that does not exist.
    std::string missing = MakeTempDir() + "/nothing";
    struct {
        std::map<std::string, std::string> settings;
        std::string message;
    } cases[] = {
        {{{"WEB_APP", "yes"}}, "invalid WEB_APP: yes (on or off)"},
        {{{"WEB_APP", "on"}, {"WEB_APP_DIR", missing}}, "invalid WEB_APP_DIR: " + missing + " is not a folder"},
    };
    for (const auto& c : cases) {
        std::string dir = MakeTempDir();
        // A readable .env with a key is supplied, so that the setting under test is what stops the
        // start.
        std::ofstream(dir + "/.env") << "SECRET_KEY=k\n";
        std::map<std::string, std::string> env = {{"DB_HOST", db.Host},   {"DB_PORT", db.Port},
                                                  {"DB_USER", db.User},   {"DB_PASS", db.Password},
                                                  {"DB_NAME", db.DBName}, {"PORT", std::to_string(FreePort())}};
        // insert does not replace existing keys, so a case can add settings here but cannot
        // override the database values or the port.
        env.insert(c.settings.begin(), c.settings.end());
        ChildProcess server(ServerBinary(), dir, env);
        EXPECT_EQ(server.Wait(), 1) << c.message;
        // The message repeats the rejected value, so the log shows which setting to correct.
        EXPECT_NE(server.Stderr().find(c.message), std::string::npos) << server.Stderr();
    }
}

}  // namespace web_app_e2e_test
}  // namespace tenvar::testing
