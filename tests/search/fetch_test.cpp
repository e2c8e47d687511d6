/*
 * Runs the whole article fetch against a fake HTTP service on the loopback address and checks the
 * requests sent, the articles returned and the lines printed. The fixture points the environment
 * at the fake, and its Fetch helper reads the settings afresh on each call, so a test can change
 * the environment or the fake's behaviour first. Standard output is captured at descriptor level,
 * because the printed lines are part of what is checked. Environment and standard output belong to
 * the whole process, so both are put back afterwards.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "main/scholar_settings_env.hpp"
#include "search/http_get.hpp"
#include "search/scholar.hpp"
#include "support/fake_scholar.hpp"

namespace tenvar::search {
namespace fetch_test {

using testing::FakeScholar;

// Redirects this process's standard output (file descriptor 1) to a file
// while alive; Take() restores it and returns what was written.
class StdoutCapture {
  public:
    // Flushing first sends text still in the buffer to the real output; otherwise it would land in
    // the capture file. The file is unlinked as soon as it is open, so it lives only as long as
    // its descriptor and nothing has to be deleted later.
    StdoutCapture() {
        std::fflush(stdout);
        char path[] = "/tmp/tenvar_stdout_XXXXXX";
        file_ = ::mkstemp(path);
        ::unlink(path);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(file_, STDOUT_FILENO);
    }
    // Puts standard output back even when Take() was never called, for instance when a test leaves
    // its scope early.
    ~StdoutCapture() {
        Restore();
        if (file_ >= 0) ::close(file_);
    }

    // Restores first, which also flushes the last buffered text into the file. The seek is needed
    // because the duplicated descriptor shares its file offset, which stands at the end after the
    // writes.
    std::string Take() {
        Restore();
        std::string text;
        ::lseek(file_, 0, SEEK_SET);
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(file_, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
        return text;
    }

  private:
    // Safe to repeat: saved_ is -1 once the output is back, so the destructor does nothing more
    // after Take(). The flush has to come before dup2, or buffered text would go to the real
    // output instead of the file.
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    int file_ = -1;
    int saved_ = -1;
};

// A loopback port that refuses connections: bound once, then released.
int ClosedPort() {
    // The port is left at zero in the bind, so the system picks a free one and getsockname reads
    // it back. The socket never listens.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Builds a page with one result that has the given title, the authors "Someone", the link "/p" and
// no abstract. The title goes in unescaped, so it must be plain text without markup.
std::string ResultPage(std::string_view title) {
    return "<html><body><div class=\"gs_r\"><div class=\"gs_ri\"><h3 class=\"gs_rt\"><a href=\"/p\">" +
           std::string(title) + "</a></h3><div class=\"gs_a\">Someone</div></div></div></body></html>";
}

class FetchTest : public ::testing::Test {
  protected:
    // The timeout is unset so that a value inherited from the shell cannot affect a test.
    void SetUp() override {
        setenv("SCHOLAR_BASE_URL", fake_.BaseUrl().c_str(), 1);
        unsetenv("SCHOLAR_TIMEOUT");
        fake_.SetAnswer(200, ResultPage("Found"));
    }
    void TearDown() override {
        unsetenv("SCHOLAR_BASE_URL");
        unsetenv("SCHOLAR_TIMEOUT");
    }

    // Runs a fetch with the settings from the environment, capturing what it prints.
    Result<std::vector<models::ArticleSearch>> Fetch(std::string_view query, std::string* console = nullptr) {
        StdoutCapture capture;
        auto result = FetchArticlesFromGoogleScholar(query, app::ScholarSettingsFromEnv());
        // Output is restored before returning, so failure messages from the caller's checks reach
        // the real console. The text replaces what the console string held.
        std::string printed = capture.Take();
        if (console) *console = printed;
        return result;
    }

    FakeScholar fake_;
};

TEST_F(FetchTest, RequestTargetEncodesQuery) {
    struct Case {
        std::string query, target;
    };
    const Case cases[] = {
        {"", "/scholar?q="},
        {"deep learning", "/scholar?q=deep+learning"},
        {"cats & dogs", "/scholar?q=cats+%26+dogs"},
        {"100% of_it", "/scholar?q=100%25+of_it"},
        {"na\xc3\xafve caf\xc3\xa9", "/scholar?q=na%C3%AFve+caf%C3%A9"},
        {"a/b?c=d#e", "/scholar?q=a%2Fb%3Fc%3Dd%23e"},
    };
    for (const Case& c : cases) ASSERT_TRUE(Fetch(c.query).has_value()) << c.query;
    auto requests = fake_.Requests();
    // Guards the loop below, which pairs the recorded requests with the cases by index. It also
    // shows that each fetch sent exactly one request.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].target, cases[i].target);
}

// The four allowed names are an upper bound: a request may leave some out, but any other header
// fails the test.
TEST_F(FetchTest, SendsNoHeaderOfItsOwnBeyondIdentification) {
    ASSERT_TRUE(Fetch("x").has_value());
    auto requests = fake_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("User-Agent"), "tenvar/0.1.0");
    for (const auto& [name, value] : requests[0].headers) {
        EXPECT_TRUE(name == "Host" || name == "User-Agent" || name == "Accept" || name == "Accept-Encoding")
            << name << ": " << value;
    }
}

TEST_F(FetchTest, SuccessPrintsQueryAndNil) {
    std::string console;
    auto result = Fetch("graph theory", &console);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0], (models::ArticleSearch{"Found", "Someone", "", "/p"}));
    EXPECT_EQ(console, "graph theory\n<nil>\n");
}

// An answer with an error status is read like any other page. Even an empty 404 counts as a
// success, with no articles.
TEST_F(FetchTest, StatusIsNotLookedAt) {
    struct Case {
        int status;
        std::string body;
        std::size_t results;
    };
    const Case cases[] = {
        {429, ResultPage("Still read"), 1},
        {503, "<html><body>Please show you're not a robot</body></html>", 0},
        {404, "", 0},
    };
    for (const Case& c : cases) {
        fake_.SetAnswer(c.status, c.body);
        std::string console;
        auto result = Fetch("q", &console);
        ASSERT_TRUE(result.has_value()) << c.status << ": " << result.error().text;
        EXPECT_EQ(result->size(), c.results) << c.status;
        EXPECT_EQ(console, "q\n<nil>\n") << c.status;
    }
}

TEST_F(FetchTest, FollowsNineRedirectsInARow) {
    fake_.SetRedirects(9);
    auto result = Fetch("r");
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->size(), 1u);
    auto requests = fake_.Requests();
    // Nine redirects make ten requests: the first one, then one per hop, with /hop/9 at index 9.
    ASSERT_EQ(requests.size(), 10u);
    EXPECT_EQ(requests[0].target, "/scholar?q=r");
    EXPECT_EQ(requests[9].target, "/hop/9");
}

TEST_F(FetchTest, TenthRedirectInARowFails) {
    for (int redirects : {10, -1}) {
        // A fake of its own for each round hides the fixture's, so the request count starts from
        // zero.
        FakeScholar fake;
        setenv("SCHOLAR_BASE_URL", fake.BaseUrl().c_str(), 1);
        fake.SetRedirects(redirects);
        std::string console;
        auto result = Fetch("r", &console);
        ASSERT_FALSE(result.has_value()) << redirects;
        std::string want_text = "Get \"" + fake.BaseUrl() + "/scholar?q=r\": stopped after 10 redirects";
        EXPECT_EQ(result.error().text, want_text);
        EXPECT_EQ(console, "r\n" + want_text + "\n[]\n");
        // The tenth redirect answer is received but not followed, so ten requests go out and not
        // eleven.
        EXPECT_EQ(fake.Requests().size(), 10u) << redirects;
    }
}

TEST_F(FetchTest, UnreachableServiceFailsWithConsoleLines) {
    const std::string base = "http://127.0.0.1:" + std::to_string(ClosedPort());
    setenv("SCHOLAR_BASE_URL", base.c_str(), 1);
    std::string console;
    auto result = Fetch("lost query", &console);
    ASSERT_FALSE(result.has_value());
    const std::string prefix = "Get \"" + base + "/scholar?q=lost+query\": ";
    EXPECT_TRUE(result.error().text.starts_with(prefix)) << result.error().text;
    // The prefix alone is not enough; some reason has to follow it.
    EXPECT_GT(result.error().text.size(), prefix.size());
    EXPECT_EQ(console, "lost query\n" + result.error().text + "\n[]\n");
}

TEST_F(FetchTest, NeverAnsweringServiceFailsWithinTheLimit) {
    // One second keeps the test short. The setting takes effect because Fetch reads the
    // environment when called.
    setenv("SCHOLAR_TIMEOUT", "1", 1);
    fake_.SetMode(FakeScholar::Mode::kNeverAnswer);
    std::string console;
    auto result = Fetch("slow", &console);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().text.find("timed out"), std::string::npos) << result.error().text;
    EXPECT_EQ(console, "slow\n" + result.error().text + "\n[]\n");
}

TEST_F(FetchTest, ClosingWithoutAnswerFails) {
    fake_.SetMode(FakeScholar::Mode::kCloseWithoutAnswer);
    std::string console;
    auto result = Fetch("c", &console);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(console, "c\n" + result.error().text + "\n[]\n");
}

// Here the result is an error although the console shows <nil>, as after a success. The failures
// checked above print the error text and [] instead.
TEST_F(FetchTest, BodyCutShortIsAReadErrorAfterNil) {
    fake_.SetMode(FakeScholar::Mode::kCutBody);
    fake_.SetAnswer(200, ResultPage("half") + std::string(1000, ' '));
    std::string console;
    auto result = Fetch("cut", &console);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().text.starts_with("Get \"")) << result.error().text;
    EXPECT_EQ(console, "cut\n<nil>\n");
}

TEST_F(FetchTest, PageOverTheCapFails) {
    const std::string huge(kMaxPageBytes + 1, 'x');
    // Tried with both ways of ending a body. One that ends when the connection closes declares no
    // length, so the cap has to hold while the bytes arrive.
    for (bool close_delimited : {false, true}) {
        fake_.SetAnswer(200, huge);
        fake_.SetCloseDelimited(close_delimited);
        std::string console;
        auto result = Fetch("big", &console);
        ASSERT_FALSE(result.has_value()) << close_delimited;
        EXPECT_NE(result.error().text.find("larger than 8388608 bytes"), std::string::npos) << result.error().text;
        EXPECT_EQ(console, "big\n" + result.error().text + "\n[]\n");
    }
}

TEST_F(FetchTest, PageAtTheCapIsRead) {
    std::string page = ResultPage("edge");
    // Pads the page with spaces to exactly the cap, which is still accepted; one byte more is
    // refused in the test above.
    page.resize(kMaxPageBytes, ' ');
    fake_.SetAnswer(200, page);
    fake_.SetCloseDelimited(true);
    auto result = Fetch("edge");
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->size(), 1u);
}

TEST_F(FetchTest, ConcurrentFetchesAllSucceed) {
    constexpr int kThreads = 4;
    constexpr int kEach = 5;
    const ScholarSettings settings{fake_.BaseUrl(), std::chrono::seconds(10)};
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed.
    std::vector<int> successes(kThreads, 0);
    {
        // One capture spans all threads, and they call the fetch function directly instead of the
        // helper: captures in several threads would redirect the same process-wide descriptor over
        // each other. The threads are joined before this scope ends and the output is restored.
        StdoutCapture capture;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    auto result = FetchArticlesFromGoogleScholar("t" + std::to_string(t), settings);
                    if (result && result->size() == 1 && (*result)[0].Title == "Found") ++successes[t];
                }
            });
        }
        for (auto& thread : threads) thread.join();
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(successes[t], kEach) << "thread " << t;
    // 4 threads with 5 fetches each make 20 requests, so none was dropped or sent twice.
    EXPECT_EQ(fake_.Requests().size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace fetch_test
}  // namespace tenvar::search
