/*
 * Runs the account routes of a TestApp backed by PostgreSQL: register, log in, change the
 * password, delete. Requests go in through the fixture's helpers, and the tests read both the
 * reply and the stored row, since a refusal must also leave the row as it was. Errors come in two
 * styles: registration and ownership refusals answer with a JSON object, while failed logins, and
 * changes or deletions that fail after the ownership check, answer 500 in plain text. Tokens come
 * from a login or straight from TokenFor, which needs no account.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "auth/hmac.hpp"
#include "support/base64url.hpp"
#include "support/capture.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace accounts_e2e_test {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kJson = "application/json";
// bcrypt takes at most 72 bytes of password, so the tests below use 72 and 73 as the sizes around
// the limit.
constexpr std::string_view kTooLong = "bcrypt: password length exceeds 72 bytes";
constexpr std::string_view kNulByte = "password must not contain a NUL byte";
constexpr std::string_view kDuplicateKey = "duplicate key value violates unique constraint";

std::string Body(const nlohmann::json& members) { return members.dump(); }

std::string Error(std::string_view text) { return nlohmann::json{{"error", text}}.dump(); }
std::string Message(std::string_view text) { return nlohmann::json{{"message", text}}.dump(); }

// The claims segment of a token, parsed.
nlohmann::json Claims(const std::string& token) {
    // Takes what lies between the first two dots and doesn't check the signature. Undecodable
    // base64 gives a null value, whose "username" reads as null, so a comparison fails with its
    // message instead of throwing.
    const std::size_t first = token.find('.');
    const std::size_t second = token.find('.', first + 1);
    Result<std::string> text = DecodeBase64Url(token.substr(first + 1, second - first - 1), Base64Padding::kForbidden);
    if (!text) return nullptr;
    return nlohmann::json::parse(*text, nullptr, false);
}

// The added leading newline lets the first line match too. A line has to be whole and ended by a
// newline: "user" isn't found in "user registered".
bool HasLine(const std::string& text, std::string_view line) {
    return ("\n" + text).find("\n" + std::string(line) + "\n") != std::string::npos;
}

// GoogleTest builds a new fixture per test, so app_ is new each time too. The request helpers
// return the response without judging it, because many tests expect a refusal.
class AccountsTest : public ::testing::Test {
  protected:
    HttpResponse Register(std::string_view username, std::string_view password) {
        return app_.Json("POST", "/tenvar/auth/register", Body({{"username", username}, {"password", password}}));
    }
    HttpResponse Login(std::string_view username, std::string_view password) {
        return app_.Json("POST", "/tenvar/auth/login", Body({{"username", username}, {"password", password}}));
    }
    HttpResponse ChangePassword(std::string_view token,
                                std::string_view username,
                                std::string_view old_password,
                                std::string_view new_password) {
        return app_.Json("PUT", "/tenvar/users/update",
                         Body({{"username", username}, {"old_password", old_password}, {"new_password", new_password}}),
                         token);
    }
    HttpResponse Delete(std::string_view token, std::string_view username) {
        return app_.Json("PUT", "/tenvar/users/delete", Body({{"username", username}}), token);
    }

    // The stored row, as text: the hash and the deletion mark.
    std::string Hash(std::string_view username) {
        // convert_from turns the stored bytes into text. The name goes between the quotes as it
        // stands, so it must hold no quote itself.
        return app_.SqlValue("SELECT convert_from(password, 'UTF8') FROM users WHERE username = '" +
                             std::string(username) + "'");
    }
    std::string DeletedAt(std::string_view username) {
        // A live account's null mark comes back as "", which is how the tests tell live from
        // deleted.
        return app_.SqlValue("SELECT deleted_at FROM users WHERE username = '" + std::string(username) + "'");
    }

    void Registered(std::string_view username, std::string_view password) {
        // A failed ASSERT leaves just this helper; the calling test goes on with the failure
        // recorded.
        HttpResponse r = Register(username, password);
        ASSERT_EQ(r.status, 200) << r.body;
    }

    TestApp app_;
};

TEST_F(AccountsTest, RegisteredAccountLogsInAndReachesGuardedRoutes) {
    HttpResponse registered = Register("ann", "correct horse");
    EXPECT_EQ(registered.status, 200);
    EXPECT_EQ(registered.body, Message("User registered"));
    EXPECT_EQ(registered.Header("Content-Type"), kJson);
    EXPECT_EQ(app_.SqlValue("SELECT role FROM users WHERE username = 'ann'"), "user");
    // The prefix means bcrypt with cost 10; such a hash text has 60 characters.
    EXPECT_TRUE(Hash("ann").starts_with("$2a$10$")) << Hash("ann");
    EXPECT_EQ(Hash("ann").size(), 60u);

    std::string out;
    HttpResponse login;
    {
        // The capture has its own block, so it has ended before the checks below write their
        // messages.
        CaptureFd capture;
        login = Login("ann", "correct horse");
        out = capture.Text();
    }
    ASSERT_EQ(login.status, 200) << login.body;
    EXPECT_EQ(login.Header("Content-Type"), kJson);
    nlohmann::json body = nlohmann::json::parse(login.body, nullptr, false);
    // Asserted, because the conversion to a string below would throw on another type. An object
    // with another member in place of "token" fails here too: indexing adds a null member, which
    // is no string.
    ASSERT_TRUE(body.is_object() && body.size() == 1 && body["token"].is_string()) << login.body;
    const std::string token = body["token"];
    EXPECT_EQ(Claims(token)["username"], "ann");
    EXPECT_TRUE(HasLine(out, "user")) << out;

    HttpResponse guarded = app_.Request("GET", "/tenvar/books", "", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(guarded.status, 200) << guarded.body;
}

TEST_F(AccountsTest, RegistrationAnswers) {
    Registered("taken", "first");
    const std::string taken_hash = Hash("taken");
    app_.Sql("INSERT INTO users (username, password, deleted_at) VALUES ('gone', 'x', now())");

    struct Case {
        std::string name;
        std::string username;
        std::string password;
        int status;
        std::string body;  // the whole body, or a text the error contains
    };
    // Order matters: the second empty name fails because the first was registered. A taken name
    // with 73 bytes gets the length error, so that error wins over the name. A deleted account's
    // name isn't reported as an existing user but is stopped by the unique constraint. The
    // explicit length 3 keeps "a\0b" whole; a plain literal would end at the NUL.
    const Case cases[] = {
        {"72 bytes", "long", std::string(72, 'p'), 200, Message("User registered")},
        {"73 bytes", "longer", std::string(73, 'p'), 400, Error(kTooLong)},
        {"73 bytes, name taken", "taken", std::string(73, 'p'), 400, Error(kTooLong)},
        {"live name", "taken", "second", 400, Error("user already exists")},
        {"deleted account's name", "gone", "pw", 400, std::string(kDuplicateKey)},
        {"NUL byte", "nul", std::string("a\0b", 3), 400, Error(kNulByte)},
        {"empty name and password", "", "", 200, Message("User registered")},
        {"empty name again", "", "other", 400, Error("user already exists")},
    };
    for (const Case& c : cases) {
        HttpResponse r = Register(c.username, c.password);
        EXPECT_EQ(r.status, c.status) << c.name;
        // An opening brace marks a complete body. Other texts are searched inside the error
        // member, as the database puts more around them.
        if (c.body.starts_with("{")) {
            EXPECT_EQ(r.body, c.body) << c.name;
        } else {
            nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
            EXPECT_TRUE(body.is_object() && body.size() == 1 && body["error"].is_string()) << c.name << r.body;
            EXPECT_NE(body.value("error", "").find(c.body), std::string::npos) << c.name << r.body;
        }
        EXPECT_EQ(r.Header("Content-Type"), kJson) << c.name;
    }
    EXPECT_EQ(Hash("taken"), taken_hash);
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM users WHERE username IN ('longer', 'nul')"), "0");
    EXPECT_NE(DeletedAt("gone"), "");
}

TEST_F(AccountsTest, LoginAnswers) {
    Registered("ann", "secret");
    Registered("long", std::string(72, 'p'));
    Registered("", "");
    app_.Sql("INSERT INTO users (username, password, deleted_at) VALUES ('gone', 'x', now())");
    app_.Sql("INSERT INTO users (username, password) VALUES ('nohash', 'not a bcrypt text')");

    struct Case {
        std::string name;
        std::string username;
        std::string password;
        std::string failure;  // "" logs in
    };
    // "Secret" and "Ann" differ from the stored texts by case alone. The seven bytes of "secret\0"
    // would pass as the right password if the comparison stopped at the NUL. The 'nohash' row
    // shows that a stored text equal to the given password is no match.
    const Case cases[] = {
        {"right password", "ann", "secret", ""},
        {"72 bytes", "long", std::string(72, 'p'), ""},
        {"empty name and password", "", "", ""},
        {"wrong password", "ann", "Secret", "incorrect password"},
        {"empty password", "ann", "", "incorrect password"},
        {"NUL byte", "ann", std::string("secret\0", 7), "incorrect password"},
        {"stored value is no hash", "nohash", "not a bcrypt text", "incorrect password"},
        {"unknown name", "nobody", "secret", "record not found"},
        {"name in another case", "Ann", "secret", "record not found"},
        {"deleted account", "gone", "x", "record not found"},
    };
    for (const Case& c : cases) {
        HttpResponse r = Login(c.username, c.password);
        if (c.failure.empty()) {
            EXPECT_EQ(r.status, 200) << c.name << r.body;
            EXPECT_EQ(Claims(nlohmann::json::parse(r.body, nullptr, false).value("token", ""))["username"], c.username)
                << c.name << r.body;
        } else {
            EXPECT_EQ(r.status, 500) << c.name;
            EXPECT_EQ(r.body, c.failure) << c.name;
            EXPECT_EQ(r.Header("Content-Type"), kPlainText) << c.name;
        }
    }
}

// Text holds no NUL byte in PostgreSQL: a name with one is the database's
// error, never a shorter name.
TEST_F(AccountsTest, ANameWithANulByteIsRefusedByTheDatabase) {
    Registered("ann", "pw");
    // Cut at the NUL, the first name would be "ann", whose password is "pw", and the login would
    // succeed; the second would be stored as "new".
    const std::string ann_nul = std::string("ann\0x", 5), new_nul = std::string("new\0x", 5);

    HttpResponse login = Login(ann_nul, "pw");
    EXPECT_EQ(login.status, 500) << login.body;
    EXPECT_NE(login.body.find("invalid byte sequence"), std::string::npos) << login.body;

    HttpResponse registered = Register(new_nul, "pw");
    EXPECT_EQ(registered.status, 400) << registered.body;
    EXPECT_NE(registered.body.find("invalid byte sequence"), std::string::npos) << registered.body;
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM users"), "1");
}

TEST_F(AccountsTest, PasswordChangeRefusals) {
    Registered("ann", "old pw");
    Registered("bob", "bob pw");
    const std::string ann_hash = Hash("ann"), bob_hash = Hash("bob");
    const std::string ann = app_.TokenFor("ann");

    struct Case {
        std::string name;
        std::string token;
        std::string username;
        std::string old_password;
        std::string new_password;
        int status;
        std::string body;  // plain text for 500
    };
    const std::string not_yours = "the token does not belong to this account";
    // In the two cases about the new password the current one is right, so the refusal comes from
    // the new one. Ann's token with bob's name fails although bob's password is right. The token
    // for ghost matches the name asked for, so it gets past the ownership check and ends at the
    // lookup.
    const Case cases[] = {
        {"wrong current password", ann, "ann", "old PW", "new", 500, "incorrect current password"},
        {"new password of 73 bytes", ann, "ann", "old pw", std::string(73, 'n'), 500, std::string(kTooLong)},
        {"new password with a NUL byte", ann, "ann", "old pw", std::string("n\0w", 3), 500, std::string(kNulByte)},
        {"another account's name", ann, "bob", "bob pw", "new", 403, Error(not_yours)},
        {"no live account", app_.TokenFor("ghost"), "ghost", "x", "new", 500, "record not found"},
    };
    for (const Case& c : cases) {
        HttpResponse r = ChangePassword(c.token, c.username, c.old_password, c.new_password);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
        EXPECT_EQ(r.Header("Content-Type"), c.status == 500 ? kPlainText : kJson) << c.name;
    }
    EXPECT_EQ(Hash("ann"), ann_hash);
    EXPECT_EQ(Hash("bob"), bob_hash);
    EXPECT_EQ(Login("bob", "bob pw").status, 200);
}

TEST_F(AccountsTest, PasswordChangeReplacesTheHash) {
    Registered("ann", "old pw");
    const std::string token = app_.TokenFor("ann");
    const std::string first_hash = Hash("ann");

    HttpResponse changed = ChangePassword(token, "ann", "old pw", "new pw");
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, Message("Password updated successfully"));
    EXPECT_EQ(Login("ann", "old pw").body, "incorrect password");
    EXPECT_EQ(Login("ann", "new pw").status, 200);

    // The same password again gets a new salt.
    const std::string second_hash = Hash("ann");
    EXPECT_NE(second_hash, first_hash);
    EXPECT_EQ(ChangePassword(token, "ann", "new pw", "new pw").status, 200);
    EXPECT_NE(Hash("ann"), second_hash);
    EXPECT_EQ(Login("ann", "new pw").status, 200);
    EXPECT_EQ(DeletedAt("ann"), "");
}

TEST_F(AccountsTest, DeletionIsSoftAndFinal) {
    Registered("ann", "pw");
    Registered("bob", "pw");
    const std::string ann = app_.TokenFor("ann");

    HttpResponse other = Delete(ann, "bob");
    EXPECT_EQ(other.status, 403);
    EXPECT_EQ(other.body, Error("the token does not belong to this account"));
    EXPECT_EQ(DeletedAt("bob"), "");

    HttpResponse deleted = Delete(ann, "ann");
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body, Message("User deleted successfully"));
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM users WHERE username = 'ann'"), "1");
    EXPECT_NE(DeletedAt("ann"), "");
    // Kept to show at the end that the later attempts don't move the mark.
    const std::string deleted_at = DeletedAt("ann");

    // The token still passes the guard and names the account; the store no longer finds it.
    struct Case {
        std::string name;
        HttpResponse response;
        int status;
        std::string body;
    };
    // The requests run while the array is built, in the written order, before the first reply is
    // checked.
    const Case cases[] = {
        {"second deletion", Delete(ann, "ann"), 500, "record not found"},
        {"password change", ChangePassword(ann, "ann", "pw", "new"), 500, "record not found"},
        {"login", Login("ann", "pw"), 500, "record not found"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.response.status, c.status) << c.name;
        EXPECT_EQ(c.response.body, c.body) << c.name;
    }
    // The name stays taken after deletion, because the row is still there and falls under the
    // unique constraint.
    HttpResponse again = Register("ann", "pw");
    EXPECT_EQ(again.status, 400);
    EXPECT_NE(again.body.find(kDuplicateKey), std::string::npos) << again.body;
    EXPECT_EQ(DeletedAt("ann"), deleted_at);
    EXPECT_EQ(Login("bob", "pw").status, 200);
}

TEST_F(AccountsTest, UserRoutesServeOnlyPutBehindTheGuard) {
    Registered("ann", "pw");
    const std::string token = app_.TokenFor("ann");
    const std::string body = Body({{"username", "ann"}});
    for (const char* path : {"/tenvar/users/delete", "/tenvar/users/update"}) {
        // Without a token the wrong method gets 401, with one 405, so the guard stands before the
        // method check. The body names a live account, so the empty mark at the end shows that
        // DELETE removed nothing.
        HttpResponse without = app_.Json("DELETE", path, body);
        EXPECT_EQ(without.status, 401) << path;
        EXPECT_EQ(without.body, Error("Missing JWT token")) << path;

        HttpResponse with = app_.Json("DELETE", path, body, token);
        EXPECT_EQ(with.status, 405) << path;
        EXPECT_EQ(with.Header("Allow"), "PUT") << path;
    }
    EXPECT_EQ(DeletedAt("ann"), "");
}

// The token reader gives "" both for a token it cannot read and for the empty
// name; only the second owns the account of the empty name.
TEST_F(AccountsTest, TheEmptyNameOwnsItsAccount) {
    Registered("", "");
    // A correctly signed token with no username claim. The signature covers the encoded header and
    // claims with the dot between them, so it has to be computed over exactly this text. The
    // requests below ask for the name "", yet get 403.
    const std::string input = EncodeBase64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + EncodeBase64Url("{}");
    const std::string nameless =
        input + "." + EncodeBase64Url(auth::ComputeHmac(auth::HmacDigest::kSha256, TestApp::kTestKey, input));
    const std::string hash = Hash("");
    HttpResponse change = ChangePassword(nameless, "", "", "other");
    EXPECT_EQ(change.status, 403) << change.body;
    HttpResponse removal = Delete(nameless, "");
    EXPECT_EQ(removal.status, 403) << removal.body;
    EXPECT_EQ(Hash(""), hash);
    EXPECT_EQ(DeletedAt(""), "");

    const std::string token = app_.TokenFor("");
    EXPECT_EQ(ChangePassword(token, "", "", "now set").status, 200);
    EXPECT_EQ(Login("", "now set").status, 200);
    EXPECT_EQ(Delete(token, "").status, 200);
    EXPECT_NE(DeletedAt(""), "");
}

// Counts occurrences that don't overlap. The searched text mustn't be empty, or the position would
// never advance.
std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The API group prints every request; the auth group prints its own once more.
TEST_F(AccountsTest, AuthRequestsArePrintedTwice) {
    std::string out;
    {
        CaptureFd capture;
        Registered("ann", "pw");
        ChangePassword(app_.TokenFor("ann"), "ann", "pw", "new");
        out = capture.Text();
    }
    const std::size_t auth = Count(out, "/tenvar/auth/register"), users = Count(out, "/tenvar/users/update");
    // Needed beside the next check: with nothing printed at all, 0 == 2 * 0 would pass.
    EXPECT_GT(users, 0u) << out;
    // One request went to each path, so if the API group prints a path n times per request, the
    // auth path has to show up 2n times.
    EXPECT_EQ(auth, 2 * users) << out;
}

TEST_F(AccountsTest, PasswordsAreNeverWrittenOut) {
    const std::string first = "first-Pa55word", second = "second-Pa55word", third = "third-Pa55word";
    std::string out, err;
    {
        // Descriptor 1 is standard output and 2 standard error. Both texts are taken inside the
        // block, so the messages of the checks below stay out of them.
        CaptureFd capture_out(1), capture_err(2);
        Registered("ann", first);
        Register("ann", second);  // taken
        app_.Sql("INSERT INTO users (username, password, deleted_at) VALUES ('gone', 'x', now())");
        Register("gone", second);  // the failed insert is logged
        // Login and password change both run through success and failure. The change with the
        // wrong current password comes before the one that succeeds, as first is no longer valid
        // after that.
        Login("ann", first);
        Login("ann", second);
        const std::string token = app_.TokenFor("ann");
        ChangePassword(token, "ann", second, third);
        ChangePassword(token, "ann", first, third);
        out = capture_out.Text();
        err = capture_err.Text();
    }
    for (const std::string& secret : {first, second, third}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << secret << "\n" << out;
        EXPECT_EQ(err.find(secret), std::string::npos) << secret << "\n" << err;
    }
    EXPECT_EQ(out.find("$2a$"), std::string::npos) << out;
}

}  // namespace accounts_e2e_test
}  // namespace tenvar::testing
