#include "support/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/capture.hpp"

namespace tenvar {
namespace log_test {

using testing::CaptureFd;

TEST(StdoutBatchTest, TurnTextGoesOutWholeBeforeTheActionsThatWaitForIt) {
    CaptureFd out;
    int schedules = 0;
    std::vector<std::string> seen;  // what each action found written
    {
        StdoutBatch batch([&] { ++schedules; });
        WriteStdout("block one\n");
        WriteStdout("block two\n");
        EXPECT_EQ(schedules, 1);  // one end of turn asked for, however much text
        EXPECT_TRUE(StdoutPending());
        EXPECT_EQ(out.Text(), "");
        AfterStdout([&] { seen.push_back("first " + out.Text()); });
        AfterStdout([&] { seen.push_back("second " + out.Text()); });
        EXPECT_TRUE(seen.empty());

        EndStdoutTurn();
        EXPECT_EQ(seen, (std::vector<std::string>{"first block one\nblock two\n", "second block one\nblock two\n"}));
        EXPECT_FALSE(StdoutPending());

        // Nothing pending: an action runs at once and no turn is asked for.
        AfterStdout([&] { seen.push_back("at once"); });
        EXPECT_EQ(seen.back(), "at once");
        EXPECT_EQ(schedules, 1);

        // Text made by an action goes out in the same end of turn.
        WriteStdout("three\n");
        EXPECT_EQ(schedules, 2);
        AfterStdout([&] { WriteStdout("by an action\n"); });
        EndStdoutTurn();
        EXPECT_EQ(out.Text(), "block one\nblock two\nthree\nby an action\n");

        // Left at the end: written, and its actions run, when the batch goes.
        WriteStdout("last\n");
        AfterStdout([&] { seen.push_back("at the end " + out.Text()); });
    }
    EXPECT_EQ(seen.back(), "at the end block one\nblock two\nthree\nby an action\nlast\n");
    EXPECT_FALSE(StdoutPending());
    WriteStdout("without a batch\n");  // written at once
    EXPECT_EQ(out.Text(), "block one\nblock two\nthree\nby an action\nlast\nwithout a batch\n");
}

TEST(StdoutBatchTest, FlushWritesNowAndTheActionsStillWaitForTheTurn) {
    CaptureFd out;
    bool ran = false;
    StdoutBatch batch([] {});
    WriteStdout("before the pool\n");
    AfterStdout([&] { ran = true; });
    FlushStdout();
    EXPECT_EQ(out.Text(), "before the pool\n");
    EXPECT_FALSE(StdoutPending());
    EXPECT_FALSE(ran);
    EndStdoutTurn();
    EXPECT_TRUE(ran);
}

TEST(StdoutBatchTest, OtherThreadsWriteDirectly) {
    CaptureFd out;
    StdoutBatch batch([] {});
    WriteStdout("held by this thread\n");
    std::thread other([] {
        EXPECT_FALSE(StdoutPending());
        WriteStdout("from a pool thread\n");
    });
    other.join();
    EXPECT_EQ(out.Text(), "from a pool thread\n");
    EndStdoutTurn();
    EXPECT_EQ(out.Text(), "from a pool thread\nheld by this thread\n");
}

TEST(StdoutBatchTest, ABigTurnIsWrittenBeforeItEnds) {
    CaptureFd out;
    StdoutBatch batch([] {});
    const std::string body(100 * 1024, 'x');
    WriteStdout("small\n");
    WriteStdout(body);
    EXPECT_EQ(out.Text().size(), body.size() + 6);
    EXPECT_FALSE(StdoutPending());
    WriteStdout("after\n");
    EndStdoutTurn();
    EXPECT_EQ(out.Text(), "small\n" + body + "after\n");
}

}  // namespace log_test
}  // namespace tenvar
