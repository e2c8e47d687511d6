#pragma once

#include <functional>
#include <string_view>

namespace tenvar {

// One line on standard error, prefixed with the local date and time
// ("2024/06/03 12:30:00 "), written with a single write.
void LogLine(std::string_view message);

// Writes text to standard output whole: lines of concurrent writers never
// split each other's. On a thread that keeps a StdoutBatch the text joins
// the batch, in order, and goes out with it; elsewhere it is one write now.
void WriteStdout(std::string_view text);

// Gathers this thread's standard output while the thread is busy, so that
// many requests cost one write: an I/O thread keeps one for as long as its
// loop runs. `schedule` is called when text arrives in an empty batch and
// must make the thread call EndStdoutTurn() once it has done what is ready
// (posting it to the thread's own loop). Ending the batch writes whatever
// is left and runs the actions waiting for it. One per thread at a time;
// only its own thread touches it.
class StdoutBatch {
  public:
    explicit StdoutBatch(std::function<void()> schedule);
    ~StdoutBatch();
    StdoutBatch(const StdoutBatch&) = delete;
    StdoutBatch& operator=(const StdoutBatch&) = delete;
};

// This thread's batch holds text not written yet.
bool StdoutPending();
// Runs `action` once this thread's pending text is written, when its turn
// ends; right now when nothing is pending. An answer waits here, so that it
// never reaches its client before the console lines of its request.
void AfterStdout(std::function<void()> action);
// Writes this thread's pending text now, before work that writes from
// another thread (which writes directly), so lines keep their order. The
// waiting actions still wait for the end of the turn.
void FlushStdout();
// The end of a turn of this thread's loop: the pending text in one write,
// then the actions that waited for it, in order.
void EndStdoutTurn();

}  // namespace tenvar
