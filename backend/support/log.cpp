#include "support/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/time.hpp"

namespace tenvar {

namespace {

// A turn that makes more text than this (large request bodies in debug
// blocks) writes it at once, so a batch never holds much more.
constexpr std::size_t kMaxBatchBytes = 64 * 1024;

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

struct Batch {
    std::function<void()> schedule;
    std::string text;
    std::vector<std::function<void()>> waiting;
    bool scheduled = false;  // an EndStdoutTurn is due
};

thread_local std::optional<Batch> batch;

void Schedule(Batch& b) {
    if (b.scheduled) return;
    b.scheduled = true;
    b.schedule();
}

void WritePending(Batch& b) {
    if (b.text.empty()) return;
    WriteAll(STDOUT_FILENO, b.text);
    b.text.clear();
    if (b.text.capacity() > 2 * kMaxBatchBytes) std::string().swap(b.text);
}

}  // namespace

void LogLine(std::string_view message) {
    std::string line = LocalLogStamp();
    line += ' ';
    line += message;
    line += '\n';
    WriteAll(STDERR_FILENO, line);
}

void WriteStdout(std::string_view text) {
    if (!batch) return WriteAll(STDOUT_FILENO, text);
    batch->text.append(text);
    if (batch->text.size() >= kMaxBatchBytes) WritePending(*batch);
    Schedule(*batch);
}

StdoutBatch::StdoutBatch(std::function<void()> schedule) { batch.emplace(Batch{std::move(schedule), {}, {}, false}); }

StdoutBatch::~StdoutBatch() {
    EndStdoutTurn();
    batch.reset();
}

bool StdoutPending() { return batch && !batch->text.empty(); }

void AfterStdout(std::function<void()> action) {
    if (!StdoutPending()) return action();
    batch->waiting.push_back(std::move(action));
    Schedule(*batch);
}

void FlushStdout() {
    if (batch) WritePending(*batch);
}

void EndStdoutTurn() {
    if (!batch) return;
    // An action may add text (or wait itself): each round writes what the
    // last one made before the next actions run.
    for (;;) {
        WritePending(*batch);
        if (batch->waiting.empty()) break;
        std::vector<std::function<void()>> ready;
        ready.swap(batch->waiting);
        for (std::function<void()>& action : ready) action();
    }
    batch->scheduled = false;
}

}  // namespace tenvar
