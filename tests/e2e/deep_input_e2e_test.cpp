// Inputs nested as deep as the server accepts, handled inside a request's
// coroutine (whose stack is far smaller than a thread's): each is answered,
// and the server goes on serving.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/capture.hpp"
#include "support/fake_scholar.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace deep_input_e2e_test {

std::string Nested(std::string_view open, std::string_view inner, std::string_view close, int depth) {
    std::string out;
    out.reserve((open.size() + close.size()) * depth + inner.size());
    for (int i = 0; i < depth; ++i) out += open;
    out += inner;
    for (int i = 0; i < depth; ++i) out += close;
    return out;
}

class DeepInputTest : public ::testing::Test {
  protected:
    void ExpectStillServing() {
        HttpResponse books = app_.Request("GET", "/tenvar/books", "", {{"Authorization", "Bearer " + token_}});
        EXPECT_EQ(books.status, 200);
    }

    TestApp app_;
    std::string token_ = app_.User("ann");
};

TEST_F(DeepInputTest, BodiesNestedToTheLimitAreAnsweredLikeShallowOnes) {
    struct Case {
        const char* name;
        const char* type;
        std::string deep;
        std::string shallow;  // the same mistake one level down: the answer must be the same
    };
    const Case cases[] = {
        // The decoder's own limit is 10,000 levels: that deep is parsed, one more is refused first.
        {"JSON at the depth limit", "application/json", "{\"name\":" + Nested("[", "1", "]", 9999) + "}",
         "{\"name\":[1]}"},
        {"JSON beyond the depth limit", "application/json", "{\"name\":" + Nested("[", "1", "]", 10000) + "}",
         "{\"name\":[1]}"},
        {"XML nested deep", "application/xml", "<a><name>" + Nested("<x>", "1", "</x>", 100000) + "</name></a>",
         "<a><name><x>1</x></name></a>"},
    };
    CaptureFd quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderList headers = {{"Authorization", "Bearer " + token_}, {"Content-Type", c.type}};
        HttpResponse deep = app_.Request("POST", "/tenvar/articles/create", c.deep, headers);
        HttpResponse shallow = app_.Request("POST", "/tenvar/articles/create", c.shallow, headers);
        EXPECT_NE(deep.status, 0) << "no answer";
        EXPECT_EQ(deep.status, shallow.status);
        if (shallow.status >= 400) {
            EXPECT_EQ(deep.body, shallow.body);  // a success carries a new id
        }
        ExpectStillServing();
    }
}

TEST(DeepSearchPageTest, APageNestedAHundredThousandDeepIsRead) {
    FakeScholar fake;
    std::string page = "<div class=\"gs_ri\"><div class=\"gs_a\">x</div><div class=\"gs_rs\">";
    for (int i = 0; i < 100000; ++i) page += "<span>";
    page += "deep";
    fake.SetAnswer(200, page);
    ::setenv("SCHOLAR_BASE_URL", fake.BaseUrl().c_str(), 1);
    {
        TestApp app;
        std::string token = app.User("ann");
        CaptureFd quiet;
        HttpResponse r =
            app.Request("GET", "/tenvar/articles/search?query=deep", "", {{"Authorization", "Bearer " + token}});
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find("\"deep\""), std::string::npos) << r.body.substr(0, 300);
    }
    ::unsetenv("SCHOLAR_BASE_URL");
}

}  // namespace deep_input_e2e_test
}  // namespace tenvar::testing
