#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "web/context.hpp"
#include "web/router.hpp"

namespace tenvar::web {
namespace context_memory_test {

// A request's head and its answer's headers live in the context's own
// memory: heads far larger than its inline part still read whole, and an
// answer copied out stays readable after its context is gone (the address
// sanitizer's build catches a copy that still points into the context).
TEST(ContextMemoryTest, LargeHeadsAndAnswersOutliveTheirContext) {
    App app;
    app.Group("").Get("/x", [](Context& c) -> Status {
        for (int i = 0; i < 100; ++i) c.Set("X-Answer-" + std::to_string(i), std::string(60, 'a' + i % 26));
        c.Vary("Origin");
        return c.SendText(200, std::string(c.Get("x-asked-99")));
    });
    for (std::string_view target : {"/x",
                                    "http://host.example/x?"
                                    "a-query-long-enough-to-leave-the-small-string-buffer"}) {
        HeaderList headers;
        for (int i = 0; i < 100; ++i)
            headers.emplace_back("X-Asked-" + std::to_string(i), std::string(60, 'A' + i % 26));
        Response copied;
        {
            auto c = std::make_unique<Context>(app, Request{"GET", target, std::move(headers), ""});
            EXPECT_EQ(c->Get("X-ASKED-0"), std::string(60, 'A'));
            EXPECT_EQ(c->Path(), "/x");
            app.Handle(*c);
            copied = c->response();
        }
        EXPECT_EQ(copied.status, 200);
        EXPECT_EQ(copied.body, std::string(60, 'A' + 99 % 26));
        ASSERT_EQ(copied.headers.size(), 102u);  // 100, Vary and the content type
        EXPECT_EQ(copied.headers[99].first, "X-Answer-99");
        EXPECT_EQ(std::string_view(copied.headers[99].second), std::string(60, 'a' + 99 % 26));
    }
}

}  // namespace context_memory_test
}  // namespace tenvar::web
