#include "services/bibtex_worker.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "codec/bibtex_records.hpp"
#include "codec/decode.hpp"
#include "sandbox/confinement.hpp"
#include "sandbox/worker_process.hpp"
#include "sandbox/worker_slots.hpp"

namespace tenvar::services {

namespace {

// btparse holds one entry's tree at a time, the reader the file, its
// articles and their records: far below this for any file within the
// bounds, which a worker gone astray reaches soon.
constexpr std::uint64_t kWorkerAddressSpace = std::uint64_t{256} << 20;
// Workers at once when the settings leave it to the machine: one per core,
// but no more than this many, as each may map kWorkerAddressSpace.
constexpr std::size_t kMaxWorkersAtOnce = 8;
// A file comes as a request body (or a part of one), never larger.
constexpr std::size_t kMaxWorkerInput = codec::kMaxDecodedBodyBytes;

// How a worker ends besides writing its records.
enum WorkerExit : int {
    kWritten = 0,
    kNotConfined = 3,  // it read nothing
    kNoInput = 4,
    kFailed = 5,  // an exception (out of memory) in the parse
};

Error NotRead(std::size_t line, std::string_view how) {
    std::string text = line > 0 ? "line " + std::to_string(line) + ": " : std::string();
    return Error::Invalid(text + "the file could not be read" + std::string(how));
}

// The worker's CPU time: a second past its wall-clock time, so that a worker
// that spins is ended by the deadline (and reported as out of time) rather
// than by the kernel, whose limit only stops one the deadline would miss.
std::uint64_t CpuSeconds(std::chrono::milliseconds timeout) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(timeout).count();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0)) + 1;
}

bool Written(std::string_view records) { return sandbox::WriteStandardOutput(records); }

}  // namespace

bool IsBibtexWorker(int argc, char** argv) { return argc > 1 && std::string_view(argv[1]) == kBibtexWorkerArgument; }

void RunBibtexWorker(int argc, char** argv, const BibtexParse& parse) {
    std::uint64_t cpu_seconds = CpuSeconds(BibtexWorkerSettings{}.timeout);
    if (argc > 2) {
        const std::string_view text(argv[2]);
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec == std::errc() && end == text.data() + text.size() && n > 0) cpu_seconds = n;
    }
    if (Status confined = sandbox::ConfineThisProcess({kWorkerAddressSpace, cpu_seconds}); !confined) {
        const std::string line = "bibtex worker: " + confined.error().text + "\n";
        (void)::write(STDERR_FILENO, line.data(), line.size());
        sandbox::EndWorker(kNotConfined);
    }
    // From here on only what the filter allows: no stdio, no files, and an
    // end by the system call alone (exit handlers would do more than it may).
    try {
        Result<std::string> file = sandbox::ReadStandardInput(kMaxWorkerInput);
        if (!file) sandbox::EndWorker(kNoInput);
        std::string line_record;
        Result<std::vector<codec::BibtexArticle>> read = parse(*file, [&line_record](std::size_t line) {
            line_record.clear();
            codec::AppendEntryLineRecord(line_record, line);
            Written(line_record);
        });
        std::string records;
        if (read) {
            for (const codec::BibtexArticle& a : *read) codec::AppendArticleRecords(records, a);
            codec::AppendArticlesEndRecord(records, read->size());
        } else {
            codec::AppendRefusalRecord(records, read.error().text);
        }
        sandbox::EndWorker(Written(records) ? kWritten : kFailed);
    } catch (...) {
        sandbox::EndWorker(kFailed);
    }
}

BibtexWorkers::BibtexWorkers(const BibtexWorkerSettings& settings)
    : timeout_(settings.timeout),
      slots_(std::make_unique<sandbox::WorkerSlots>(
          settings.workers > 0
              ? settings.workers
              : std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), kMaxWorkersAtOnce))) {}

BibtexWorkers::~BibtexWorkers() = default;

Result<std::vector<codec::BibtexArticle>> BibtexWorkers::Read(std::string_view file) {
    sandbox::WorkerSlots::Slot slot = slots_->Take(std::chrono::steady_clock::now() + timeout_);
    if (!slot) return Fail(Error::Unavailable("too many files are being read: try again later"));
    const sandbox::WorkerCommand command{std::string(sandbox::kOwnBinary),
                                         {std::string(kBibtexWorkerArgument), std::to_string(CpuSeconds(timeout_))}};
    Result<sandbox::WorkerEnd> end =
        sandbox::RunWorker(command, file, codec::MaxBibtexRecordBytes(), std::chrono::steady_clock::now() + timeout_);
    if (!end) return Fail(std::move(end.error()));
    codec::BibtexRecords records = codec::ReadBibtexRecords(end->output);
    if (end->how == sandbox::WorkerEnd::How::kTimedOut) return Fail(NotRead(records.last_line, " in time"));
    if (end->how != sandbox::WorkerEnd::How::kExited || end->status != kWritten) {
        return Fail(NotRead(records.last_line, ""));
    }
    switch (records.outcome) {
        case codec::BibtexRecords::Outcome::kArticles:
            return std::move(records.articles);
        case codec::BibtexRecords::Outcome::kRefused:
            return Fail(Error::Invalid(std::move(records.refusal)));
        case codec::BibtexRecords::Outcome::kIncomplete:
        case codec::BibtexRecords::Outcome::kMalformed:
            break;
    }
    return Fail(NotRead(records.last_line, ""));
}

std::shared_ptr<BibtexWorkers> NewBibtexWorkers(const BibtexWorkerSettings& settings) {
    return std::make_shared<BibtexWorkers>(settings);
}

}  // namespace tenvar::services
